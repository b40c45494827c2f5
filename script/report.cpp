// SPDX-License-Identifier: GPL-3.0-or-later
#include "script/report.h"

#include <algorithm>

#include "script/output.h"

namespace brevikon::script {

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
        if (step.kind == ScriptStep::Kind::Test) heading = step.text;
        if (!IsCheck(step)) continue;
        CheckRecord record;
        record.line = step.line;
        record.step = StepText(step);
        record.heading = heading;
        records_.push_back(std::move(record));
    }
    // A report with no case at all reads as green everywhere: a script that
    // checks nothing is one case, the run.
    if (records_.empty() && !steps.empty()) {
        CheckRecord record;
        record.step = "run " + scriptName_;
        records_.push_back(std::move(record));
        runCase_ = true;
    }
}

void ScriptReport::Watching(const ScriptStep& step, std::string_view heading) {
    watching_.push_back({step.line, std::string(heading), std::chrono::steady_clock::now()});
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
    current_ = &step;
    currentHeading_ = std::string(heading);
    currentStart_ = std::chrono::steady_clock::now();
}

void ScriptReport::Decide(CheckRecord& record, CheckRecord::Outcome outcome, double seconds,
                          std::string message) {
    record.outcome = outcome;
    record.seconds = seconds;
    record.message = std::move(message);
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
        if (current_) {
            // The step's record; one that checks nothing (a wait, a frame)
            // gets one here, to hold the error.
            CheckRecord& step = At(*current_, currentHeading_);
            if (step.outcome == CheckRecord::Outcome::NotRun) {
                Decide(step, CheckRecord::Outcome::Error, took, message);
            } else {
                // The step had its outcome already: the end of the run is the error.
                CheckRecord record;
                record.line = current_->line;
                record.step = "after " + StepText(*current_);
                record.heading = currentHeading_;
                auto at = std::find_if(records_.begin(), records_.end(),
                                       [&](const CheckRecord& r) { return r.line > record.line; });
                Decide(*records_.insert(at, std::move(record)), CheckRecord::Outcome::Error, took,
                       message);
            }
        } else {
            CheckRecord record;
            record.step = how == End::ScriptError      ? "read " + scriptName_
                          : !beforeFirst_.empty()      ? beforeFirst_
                                                       : "open " + port_;
            records_.push_front(std::move(record));
            Decide(records_.front(), CheckRecord::Outcome::Error, seconds_, message);
        }
    } else if (how == End::Unfinished) {
        CheckRecord record;
        record.step = "run " + scriptName_;
        records_.push_front(std::move(record));
        Decide(records_.front(), CheckRecord::Outcome::Error, 0, message);
    }
    const auto now = std::chrono::steady_clock::now();
    // A forbid that watched and found nothing passes, however the run ended.
    for (const Watch& watch : watching_) {
        for (CheckRecord& record : records_)
            if (record.line == watch.line && record.outcome == CheckRecord::Outcome::NotRun)
                Decide(record, CheckRecord::Outcome::Passed,
                       std::chrono::duration<double>(now - watch.since).count());
    }
    // The run's own case, when the script checks nothing: passed when it
    // finished; gone when another case (a drain that failed, the step under
    // way when the run ended) tells what happened.
    if (runCase_) {
        const auto run = std::find_if(records_.begin(), records_.end(), [&](const CheckRecord& r) {
            return r.line == 0 && r.step == "run " + scriptName_ &&
                   r.outcome == CheckRecord::Outcome::NotRun;
        });
        if (run != records_.end() && records_.size() > 1)
            records_.erase(run);
        else if (run != records_.end())
            Decide(*run, how == End::Finished ? CheckRecord::Outcome::Passed
                                              : CheckRecord::Outcome::Error,
                   seconds_, how == End::Finished ? "" : message.empty() ? "the run did not finish" : message);
    }
    const std::string why = how == End::CheckFailed
                                ? "not run: the script stopped at a failed check"
                            : how == End::Finished || message.empty() ? "not run"
                                                                      : "not run: " + message;
    for (CheckRecord& record : records_)
        if (record.outcome == CheckRecord::Outcome::NotRun) record.message = why;
}

void ScriptReport::Transcribed(std::string_view line) {
    transcript_.emplace_back(line);
    transcriptBytes_ += line.size() + 1;
    while (transcriptBytes_ > kMaxTranscriptBytes && transcript_.size() > 1) {
        transcriptBytes_ -= transcript_.front().size() + 1;
        transcript_.pop_front();
        ++transcriptLeftOut_;
    }
}

}  // namespace brevikon::script
