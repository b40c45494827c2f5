// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_report.h"

#include <algorithm>

#include "cli/cli_output.h"

namespace brevikon::cli {

// Keeps a record for each check of a script, with the run's timing and the tail of its transcript.
// The constructor lists the checks before the run; Under notes the step under way, At finds or
// adds its record, and Decide fills that in and passes it to the outcome handler. Finish comes
// last: it puts a broken-off run down as an error and gives the checks never reached their reason.
std::string CheckRecord::Name() const {
    if (line == 0) return step;
    const std::string at = "line " + std::to_string(line);
    return heading.empty() ? at + ": " + step : heading + " (" + at + ")";
}

ScriptReport::ScriptReport(std::string scriptName, std::string port,
                           const std::vector<ScriptStep>& steps)
    : scriptName_(std::move(scriptName)), port_(std::move(port)) {
    // "YYYY-MM-DD HH:MM:SS.mmm" to the form XML's dates take.
    startTime_ = TimestampNow().substr(0, 19);
    if (startTime_.size() == 19) startTime_[10] = 'T';
    std::string heading;
    for (const ScriptStep& step : steps) {
        // Taken before the IsCheck test, so a heading holds for the checks after it until the next
        // one.
        if (step.kind == ScriptStep::Kind::Test) heading = step.text;
        if (!IsCheck(step)) continue;
        CheckRecord record;
        record.line = step.line;
        record.step = StepText(step);
        record.heading = heading;
        records_.push_back(std::move(record));
    }
}

CheckRecord& ScriptReport::At(const ScriptStep& step, std::string_view heading) {
    auto at = std::find_if(records_.begin(), records_.end(),
                           [&](const CheckRecord& r) { return r.line >= step.line; });
    if (at != records_.end() && at->line == step.line) return *at;
    CheckRecord record;
    record.line = step.line;
    record.step = StepText(step);
    record.heading = std::string(heading);
    return *records_.insert(at, std::move(record));
}

void ScriptReport::Under(const ScriptStep& step, std::string_view heading) {
    // Only the address is kept, so the steps must outlive the last use of current_, which is in
    // Finish.
    current_ = &step;
    currentHeading_ = std::string(heading);
    currentStart_ = std::chrono::steady_clock::now();
}

void ScriptReport::Decide(CheckRecord& record, CheckRecord::Outcome outcome, double seconds,
                          std::string message) {
    record.outcome = outcome;
    record.seconds = seconds;
    record.message = std::move(message);
    // Called last, so the handler sees the record complete.
    if (onOutcome_) onOutcome_(record);
}

void ScriptReport::Finish(End how, const std::string& message) {
    seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    end_ = how;
    endMessage_ = message;
    if (how == End::PortFailed || how == End::Stopped || how == End::ScriptError) {
        // The step under way ends in error; before the first step (the port
        // would not open), the run as a whole does.
        const auto now = std::chrono::steady_clock::now();
        const double took = std::chrono::duration<double>(now - currentStart_).count();
        // At adds a record when the step has none, so a step that is not a check can carry the
        // error too.
        if (current_ && At(*current_, currentHeading_).outcome == CheckRecord::Outcome::NotRun) {
            Decide(At(*current_, currentHeading_), CheckRecord::Outcome::Error, took, message);
        } else if (current_) {
            // The step had its outcome already: the end of the run is the error.
            CheckRecord record;
            record.line = current_->line;
            record.step = "after " + StepText(*current_);
            record.heading = currentHeading_;
            // Strictly greater, so the new record lands behind the one for the same line and
            // leaves that outcome as it was.
            auto at = std::find_if(records_.begin(), records_.end(),
                                   [&](const CheckRecord& r) { return r.line > record.line; });
            Decide(*records_.insert(at, std::move(record)), CheckRecord::Outcome::Error, took,
                   message);
        } else {
            CheckRecord record;
            record.step = how == End::ScriptError ? "read " + scriptName_ : "open " + port_;
            records_.push_front(std::move(record));
            Decide(records_.front(), CheckRecord::Outcome::Error, seconds_, message);
        }
    }
    const std::string why = how == End::CheckFailed
                                ? "not run: the script stopped at a failed check"
                            : how == End::Finished ? "not run"
                                                   : "not run: " + message;
    // Done after the error is placed, so the step that broke off keeps its own message. These
    // records do not pass through Decide, and the outcome handler is not called for them.
    for (CheckRecord& record : records_)
        if (record.outcome == CheckRecord::Outcome::NotRun) record.message = why;
}

void ScriptReport::Transcribed(std::string_view line) {
    transcript_.emplace_back(line);
    // One byte more for each line's end: 80 bytes count as 81, and the same sum is taken off when
    // the line is dropped.
    transcriptBytes_ += line.size() + 1;
    // The newest line stays even if it is over the limit by itself.
    while (transcriptBytes_ > kMaxTranscriptBytes && transcript_.size() > 1) {
        transcriptBytes_ -= transcript_.front().size() + 1;
        transcript_.pop_front();
        ++transcriptLeftOut_;
    }
}

}  // namespace brevikon::cli
