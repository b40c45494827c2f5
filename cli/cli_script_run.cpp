// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_script_run.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <regex>
#include <string>

#include "cli/cli_frame.h"
#include "cli/cli_text.h"
#include "protocol/cp1251.h"

namespace brevikon::cli {

namespace {

using Clock = PortSession::Clock;

// The standard library's matcher recurses once per character of the text, so
// a long line (noise at a wrong rate, a board that never sends CR) could
// overflow the stack. Replies are short; a longer line is matched on its
// beginning.
constexpr std::size_t kMatchedLength = 1024;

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
                session_.Send(frame);
                return true;
            }
            case Kind::Expect:
                return Expect(step);
            case Kind::Wait:
                return Listen(Clock::now() + std::chrono::milliseconds(step.ms));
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
            [this](const std::string& line) {
                transcript_.Line(line);
                // Matched as the log shows the line, so a pattern may hold
                // the Cyrillic letters the board sends in Windows-1251.
                received_.push_back(Cp1251ToUtf8(line));
            },
            done);
        return end != ListenEnd::Stopped;
    }

    // Drops the received lines up to the first that matches; false if none.
    bool TakeMatch(const std::regex& regex) {
        while (!received_.empty()) {
            const std::string& line = received_.front();
            const bool matched = std::regex_search(
                line.begin(),
                line.begin() + static_cast<std::ptrdiff_t>(std::min(line.size(), kMatchedLength)),
                regex);
            received_.pop_front();
            if (matched) return true;
        }
        return false;
    }

    bool Expect(const ScriptStep& step) {
        bool matched = false;
        if (!Listen(Clock::now() + std::chrono::milliseconds(step.ms),
                    [&] { return matched = matched || TakeMatch(step.regex); }))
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
