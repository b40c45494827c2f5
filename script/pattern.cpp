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

LinePattern::LinePattern(std::string_view text) : text_(text) {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_log_errors(false);  // the error is ours to tell, once
    options.set_max_mem(static_cast<int64_t>(kPatternMaxMem));
    re_ = std::make_unique<RE2>(re2::StringPiece(text.data(), text.size()), options);
    if (re_->error_code() == RE2::ErrorPatternTooLarge)
        throw UsageError("a REGEX may take at most " + std::to_string(kPatternMaxMem >> 20) +
                         " MiB compiled, /" + OneLine(text) + "/ takes more");
    if (!re_->ok())
        throw UsageError("not a regular expression (RE2 syntax): /" + OneLine(text) + "/ (" +
                         re_->error() + ")");
}

LinePattern::~LinePattern() = default;
LinePattern::LinePattern(LinePattern&&) noexcept = default;
LinePattern& LinePattern::operator=(LinePattern&&) noexcept = default;

int LinePattern::Size() const {
    return re_->ProgramSize();
}

std::size_t LinePattern::MemoryEstimate() const {
    return kBytesPerPattern + text_.size() +
           kBytesPerInstruction * static_cast<std::size_t>(std::max(re_->ProgramSize(), 0));
}

std::size_t LinePattern::Instructions() const {
    return static_cast<std::size_t>(std::max(re_->ProgramSize(), 0));
}

bool LinePattern::Search(std::string_view line) const {
    return RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *re_);
}

}  // namespace brevikon::script
