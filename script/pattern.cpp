// SPDX-License-Identifier: GPL-3.0-or-later
#include "script/pattern.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdint>

#include "script/settings.h"
#include "script/text.h"

namespace brevikon::script {

namespace {

// Measured on RE2 2022-06-01 (bench_script_check, glibc's allocator
// statistics around the compile): an RE2 object with a pattern of a few
// instructions holds about 1 KB; a large program about 8.3 bytes an
// instruction (\pL{20}N: 23,868 instructions, 197 KB). Counted on the high
// side: 1 KB and 10 bytes an instruction.
constexpr std::size_t kBytesPerPattern = 1024;
constexpr std::size_t kBytesPerInstruction = 10;

}  // namespace

namespace {

std::shared_ptr<const RE2> CompileNow(std::string_view text, std::size_t maxMem) {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_log_errors(false);  // the error is ours to tell, once
    options.set_max_mem(static_cast<int64_t>(maxMem));
    return std::make_shared<const RE2>(re2::StringPiece(text.data(), text.size()), options);
}

// What RE2 cannot take, said as its line says it.
void RefuseSyntax(const RE2& re, std::string_view text) {
    throw UsageError("not a regular expression (RE2 syntax): /" + OneLine(text) + "/ (" +
                     re.error() + ")");
}

}  // namespace

LinePattern::LinePattern(std::string_view text) : text_(text) {
    re_ = CompileNow(text, kPatternMaxMem);
    if (re_->error_code() == RE2::ErrorPatternTooLarge)
        throw UsageError("a REGEX may take at most " + std::to_string(kPatternMaxMem >> 20) +
                         " MiB compiled, /" + OneLine(text) + "/ takes more");
    if (!re_->ok()) RefuseSyntax(*re_, text);
}

LinePattern::LinePattern(std::string_view text, Later, std::size_t bound)
    : text_(text), later_(true), bound_(bound) {
    // Given no room for a program, RE2 reads the pattern whole and stops at
    // its first instruction: "too large" says the syntax is sound.
    const std::shared_ptr<const RE2> read = CompileNow(text, 64);
    if (read->error_code() != RE2::ErrorPatternTooLarge && !read->ok()) RefuseSyntax(*read, text);
}

LinePattern::~LinePattern() = default;

std::shared_ptr<const RE2> LinePattern::Program() const {
    std::lock_guard lock(mutex_);
    if (!re_) {
        re_ = CompileNow(text_, kPatternMaxMem);
        // Its bound said it compiles within the limit; were the bound ever
        // wrong, RE2's own default limit takes it rather than fail a run.
        if (!re_->ok()) re_ = CompileNow(text_, 8u << 20);
    }
    return re_;
}

bool LinePattern::Compiled() const {
    std::lock_guard lock(mutex_);
    return re_ != nullptr;
}

void LinePattern::Release() const {
    if (!later_) return;
    std::lock_guard lock(mutex_);
    re_.reset();
}

int LinePattern::Size() const {
    return Program()->ProgramSize();
}

std::size_t LinePattern::MemoryEstimate() const {
    if (later_) return kBytesPerPattern + text_.size() + bound_;
    return kBytesPerPattern + text_.size() +
           kBytesPerInstruction * static_cast<std::size_t>(std::max(Program()->ProgramSize(), 0));
}

std::size_t LinePattern::Instructions() const {
    return static_cast<std::size_t>(std::max(Program()->ProgramSize(), 0));
}

bool LinePattern::Search(std::string_view line) const {
    const std::shared_ptr<const RE2> re = Program();
    return RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *re);
}

}  // namespace brevikon::script
