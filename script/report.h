// SPDX-License-Identifier: GPL-3.0-or-later
// What a script run found, kept for the reports that CI servers read: one
// record per check (expect, refute, forbid; a drain that failed), or one for
// the run itself when the script checks nothing, the way the run ended, and
// the transcript within a bound.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "script/script.h"

namespace brevikon::script {

struct CheckRecord {
    enum class Outcome { NotRun, Passed, Failed, Error };
    int line = 0;
    std::string step;     // StepText of the step
    std::string heading;  // the test NAME it stands under; empty: none
    Outcome outcome = Outcome::NotRun;
    double seconds = 0;   // how long the check took
    std::string message;  // why it failed, ended in error or was not run
    // The lines that came while it was looked at (as the transcript shows
    // them, UTF-8), at most kMaxShownLines of them: the newest.
    std::vector<std::string> received;
    std::size_t receivedLeftOut = 0;

    // "line 7: expect ^OK within 1000", or under a heading "NAME (line 7)";
    // the step alone for what is no line of the script ("open /dev/ttyS0").
    std::string Name() const;
};

inline constexpr std::size_t kMaxShownLines = 50;

class ScriptReport {
  public:
    enum class End {
        Running,
        Finished,
        CheckFailed,
        PortFailed,   // the port, or standard output, failed
        Stopped,      // a stop signal
        ScriptError,  // the script could not be read or does not parse
        Unfinished,   // what the report says until the run has ended
    };

    // `steps` as parsed; every check among them gets its record now, as not
    // run; a script with no check gets one record for the run, "run NAME".
    ScriptReport(std::string scriptName, std::string port, const std::vector<ScriptStep>& steps);

    // The step that fails when the run ends before its first step: "open
    // PORT" unless set ("read NAME" while the script is read).
    void BeforeFirstStep(std::string step) { beforeFirst_ = std::move(step); }
    // The forbid `step` watches from now on: unless it fails, it passes when
    // the run ends, however it ends.
    void Watching(const ScriptStep& step, std::string_view heading);

    // Called with each record as soon as its outcome is known.
    void OnOutcome(std::function<void(const CheckRecord&)> hook) { onOutcome_ = std::move(hook); }

    // The record of the check at `line`; a step that is no check (a drain
    // that failed, a step under way when the port failed) gets one of its own.
    CheckRecord& At(const ScriptStep& step, std::string_view heading);
    // The step now under way, and the heading it stands under: a port
    // failure or a signal ends it in error.
    void Under(const ScriptStep& step, std::string_view heading);
    // Sets the outcome of `record` and tells the hook.
    void Decide(CheckRecord& record, CheckRecord::Outcome outcome, double seconds,
                std::string message = {});

    // The run ended: `how`, with `message` for a port failure, a signal or
    // a script that cannot run. Records still not run say why.
    void Finish(End how, const std::string& message);

    // A line of the transcript, as printed (UTF-8, without its line end).
    void Transcribed(std::string_view line);

    const std::string& ScriptName() const { return scriptName_; }
    const std::string& Port() const { return port_; }
    const std::string& StartTime() const { return startTime_; }  // local, "YYYY-MM-DDTHH:MM:SS"
    double Seconds() const { return seconds_; }
    End HowItEnded() const { return end_; }
    const std::string& EndMessage() const { return endMessage_; }
    const std::deque<CheckRecord>& Records() const { return records_; }
    // The transcript: the newest lines within kMaxTranscriptBytes, and how
    // many older ones were left out.
    const std::deque<std::string>& TranscriptLines() const { return transcript_; }
    std::size_t TranscriptLeftOut() const { return transcriptLeftOut_; }

    static constexpr std::size_t kMaxTranscriptBytes = 8u << 20;

  private:
    std::string scriptName_, port_, startTime_, beforeFirst_;
    bool runCase_ = false;  // the script checks nothing: the first record is the run
    struct Watch {
        int line;
        std::string heading;
        std::chrono::steady_clock::time_point since;
    };
    std::vector<Watch> watching_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    double seconds_ = 0;
    End end_ = End::Running;
    std::string endMessage_;
    std::deque<CheckRecord> records_;  // in the order of their lines
    const ScriptStep* current_ = nullptr;
    std::string currentHeading_;
    std::chrono::steady_clock::time_point currentStart_;
    std::function<void(const CheckRecord&)> onOutcome_;
    std::deque<std::string> transcript_;
    std::size_t transcriptBytes_ = 0;
    std::size_t transcriptLeftOut_ = 0;
};

}  // namespace brevikon::script
