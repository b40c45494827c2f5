// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_pattern.h"

#include <re2/re2.h>

#include "cli/cli_args.h"
#include "cli/cli_text.h"

namespace brevikon::cli {

// Compiles one RE2 expression when the object is made and then searches lines with it. A bad
// expression throws UsageError from the constructor, so Search and Size use re_ without checking
// it.
LinePattern::LinePattern(std::string_view text) : text_(text) {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_log_errors(false);  // the error is ours to tell, once
    re_ = std::make_unique<RE2>(re2::StringPiece(text.data(), text.size()), options);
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

// The match is unanchored: OK is found inside xOKx unless the expression itself uses ^ or $.
bool LinePattern::Search(std::string_view line) const {
    return RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *re_);
}

}  // namespace brevikon::cli
