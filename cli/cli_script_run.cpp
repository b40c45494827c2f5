// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_script_run.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>

#include "cli/cli_frame.h"
#include "cli/cli_match.h"
#include "cli/cli_text.h"
#include "protocol/cp1251.h"

namespace brevikon::cli {

namespace {

using Clock = PortSession::Clock;

class ScriptRun {
  public:
    ScriptRun(std::string_view fileName, const CliOptions& options, PortSession& session,
              Transcript& transcript)
        : fileName_(fileName), frameOptions_(options), session_(session), transcript_(transcript) {}

    // False when a stop signal ended it.
    bool Step(const ScriptStep& step) {
        using Kind = ScriptStep::Kind;
        switch (step.kind) {
            case Kind::Command: {
                frameOptions_.command = step.command;
                frameOptions_.fields = step.fields;
                const Frame frame = BuildFrame(frameOptions_);
                // What came before the frame is printed before it and does not
                // count for the expects that follow it.
                if (!Listen(Clock::now())) return false;
                received_.clear();
                transcript_.Line(frame.logLine);
                return session_.Send(frame);
            }
            case Kind::Expect:
                return Expect(step);
            case Kind::Wait:
                return Listen(Clock::now() + std::chrono::milliseconds(step.ms));
            case Kind::Drain:
                return Drain(std::chrono::milliseconds(step.ms));
            case Kind::Addr:
                frameOptions_.addrText = step.text;
                return true;
            case Kind::Proto:
                frameOptions_.proto = step.proto;
                return true;
            case Kind::Bright:
                frameOptions_.brightPosition = step.bright;
                return true;
        }
        return true;
    }

  private:
    // Listens until `deadline`; false when a stop signal came.
    bool Listen(Clock::time_point deadline, const std::function<bool()>& done = {}) {
        const ListenEnd end = session_.Listen(
            deadline,
            [this](const ReceivedLine& line) {
                transcript_.Line(line.text, line.cut ? kCutNote : "");
                // Matched as the transcript shows the line, so a pattern may
                // hold the Cyrillic letters the board sends in Windows-1251.
                received_.push_back(ShownLogLine(line.text));
            },
            done);
        return end != ListenEnd::Stopped;
    }

    // Listens until nothing has come for `quiet`, counted from the later of
    // its start and the last bytes received; what came, a line begun and not
    // ended included, is shown and then matched by no expect.
    bool Drain(std::chrono::milliseconds quiet) {
        const Clock::time_point start = Clock::now();
        for (;;) {
            const Clock::time_point until = std::max(start, session_.LastReceived()) + quiet;
            if (Clock::now() >= until) break;
            if (!Listen(until)) return false;
        }
        // Lines taken in but not yet handed over came during the drain too.
        if (!Listen(Clock::now())) return false;
        if (const std::string rest = session_.TakeUnfinished(); !rest.empty())
            transcript_.Line(rest);
        received_.clear();
        return true;
    }

    // Drops the received lines up to the first that matches; false if none,
    // or when the time is up or a stop signal came first.
    bool TakeMatch(const std::shared_ptr<const LinePattern>& pattern, Clock::time_point deadline) {
        while (!received_.empty()) {
            const MatchResult result =
                SearchBefore(pattern, std::move(received_.front()), deadline);
            received_.pop_front();
            if (result == MatchResult::Matched) return true;
            if (result != MatchResult::NotMatched) return false;
        }
        return false;
    }

    bool Expect(const ScriptStep& step) {
        bool matched = false;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(step.ms);
        if (!Listen(deadline, [&] { return matched = matched || TakeMatch(step.regex, deadline); }))
            return false;
        if (!matched)
            throw CheckFailed(OneLine(fileName_) + ":" + std::to_string(step.line) +
                              ": expected /" + OneLine(step.pattern) + "/ within " +
                              std::to_string(step.ms) + " ms");
        return true;
    }

    std::string_view fileName_;
    CliOptions frameOptions_;
    PortSession& session_;
    Transcript& transcript_;
    std::deque<std::string> received_;  // since the last frame, not yet matched (UTF-8)
};

}  // namespace

bool RunScript(const std::vector<ScriptStep>& steps, std::string_view fileName,
               const CliOptions& options, PortSession& session, Transcript& transcript) {
    ScriptRun run(fileName, options, session, transcript);
    for (const ScriptStep& step : steps)
        if (!run.Step(step)) return false;
    return true;
}

}  // namespace brevikon::cli
