// SPDX-License-Identifier: GPL-3.0-or-later
#include "script/run.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>

#include "script/build_frame.h"
#include "script/match.h"
#include "script/text.h"
#include "protocol/cp1251.h"

namespace brevikon::script {

namespace {

using Clock = PortSession::Clock;
using Kind = ScriptStep::Kind;
using Outcome = CheckRecord::Outcome;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A received line in a message: its start, on one line.
std::string Excerpt(const std::string& shown) {
    constexpr std::size_t kShown = 200;
    return shown.size() <= kShown ? shown : QuoteArg(shown, kShown);
}

// The rules of matching, which the run follows and LineKeeper plays ahead.
// A check looks at every line since the last step that starts the lines
// afresh (a frame: what came before it is no reply to it; a drain: what came
// during it is matched by nothing) that no expect before it has used up.
bool StartsLinesAfresh(Kind kind) {
    return kind == Kind::Command || kind == Kind::Drain;
}

// How a check uses up the lines it looks at: an expect, those up to the
// first it matches, that one included; a refute, none. Other steps look at
// no kept line.
enum class LineUse { NotAChecker, None, UpToMatch };
LineUse LinesUsed(Kind kind) {
    switch (kind) {
        case Kind::Expect:
            return LineUse::UpToMatch;
        case Kind::Refute:
            return LineUse::None;
        default:
            return LineUse::NotAChecker;
    }
}

// Which of the lines received now the checks to come can still match.
// Played forward over the lines as they come, the rules above tell which
// lines any of them will look at and find: the line each expect will take,
// and a line a refute will find. Every other line is matched by none of
// them and need not be kept.
class LineKeeper {
  public:
    // The checks that follow step `next` - 1, up to the next step that starts
    // the lines afresh.
    void Reset(const std::vector<ScriptStep>& steps, std::size_t next) {
        checks_.clear();
        for (std::size_t i = next; i < steps.size(); ++i) {
            if (StartsLinesAfresh(steps[i].kind)) break;
            if (LinesUsed(steps[i].kind) != LineUse::NotAChecker) checks_.push_back(&steps[i]);
        }
        refutes_.clear();
        next_ = 0;
        unsure_ = false;
        Activate();
    }

    // Whether a later check will look at and find this line. A line that
    // cannot be told in time is kept, and so is every line after it: what
    // the checks will take is not known from there on.
    bool Keep(const std::string& shown, Clock::time_point deadline) {
        if (unsure_) return true;
        bool keep = false;
        // A refute that has found a line will fail on it; it needs no other.
        for (Refute& refute : refutes_)
            if (!refute.found && Finds(*refute.step, shown, deadline)) refute.found = keep = true;
        if (!unsure_ && next_ < checks_.size() && Finds(*checks_[next_], shown, deadline)) {
            keep = true;
            ++next_;
            Activate();
        }
        return keep || unsure_;
    }

  private:
    // Checks next in line that use up no line (refutes) look at every line
    // from here on.
    void Activate() {
        while (next_ < checks_.size() && LinesUsed(checks_[next_]->kind) == LineUse::None)
            refutes_.push_back({checks_[next_++], false});
    }

    bool Finds(const ScriptStep& check, const std::string& shown, Clock::time_point deadline) {
        // A pattern compiled when its step comes is not compiled ahead of it
        // (what a script holds at once is counted so): the line is kept.
        if (!check.regex->Compiled()) {
            unsure_ = true;
            return false;
        }
        switch (SearchBefore(check.regex, shown, deadline)) {
            case MatchResult::Matched:
                return true;
            case MatchResult::NotMatched:
                return false;
            case MatchResult::TimeUp:
            case MatchResult::Stopped:
                unsure_ = true;
                return false;
        }
        return false;
    }

    struct Refute {
        const ScriptStep* step;
        bool found;
    };
    std::vector<const ScriptStep*> checks_;
    std::vector<Refute> refutes_;  // those that look at every line from here on
    std::size_t next_ = 0;         // the expect that will take the next line it matches
    bool unsure_ = false;          // a line could not be told in time
};

// A pattern compiled for the checks of a run lets its program go after the
// last of them, however it ends.
struct LetGo {
    const ScriptStep& step;
    ~LetGo() {
        if (step.releaseAfter) step.regex->Release();
    }
};

class ScriptRun {
  public:
    ScriptRun(const std::vector<ScriptStep>& steps, std::string_view fileName,
              const CliOptions& options, PortSession& session, Transcript& transcript,
              ScriptReport& report)
        : steps_(steps),
          fileName_(fileName),
          frameOptions_(options),
          session_(session),
          transcript_(transcript),
          report_(report) {}

    // False when a stop signal ended it.
    bool Run() {
        for (next_ = 0; next_ < steps_.size();) {
            const ScriptStep& step = steps_[next_++];
            report_.Under(step, heading_);
            if (!Step(step)) return false;
        }
        // The lines taken in and not yet looked at are still this run's:
        // a forbid sees them too.
        if (!forbids_.empty() && !Listen(Clock::now(), Keeping::None)) return false;
        return true;
    }

  private:
    bool Step(const ScriptStep& step) {
        switch (step.kind) {
            case Kind::Command: {
                frameOptions_.command = step.command;
                frameOptions_.fields = step.fields;
                const Frame frame = BuildFrame(frameOptions_);
                // What came before the frame is printed before it and does not
                // count for the checks that follow it (StartsLinesAfresh).
                if (!Listen(Clock::now(), Keeping::None)) return false;
                Forget();
                transcript_.Line(frame.logLine);
                if (!session_.Send(frame)) return false;
                sentAt_ = Clock::now();
                sent_ = true;
                return true;
            }
            case Kind::Expect: {
                const LetGo letGo{step};
                CompileBeforeItsTime(step);
                return Expect(step);
            }
            case Kind::Refute: {
                const LetGo letGo{step};
                CompileBeforeItsTime(step);
                return Refute(step);
            }
            case Kind::Forbid:
                CompileBeforeItsTime(step);
                forbids_.push_back({&step, heading_, Clock::now()});
                report_.Watching(step, heading_);
                return true;
            case Kind::Wait: {
                const Clock::time_point deadline =
                    Clock::now() + std::chrono::milliseconds(step.ms);
                StartKeeping(deadline);
                return Listen(deadline, Keeping::ForLater);
            }
            case Kind::Drain:
                return Drain(step);
            case Kind::Addr:
                frameOptions_.addrText = step.text;
                return true;
            case Kind::Proto:
                frameOptions_.proto = step.proto;
                return true;
            case Kind::Bright:
                frameOptions_.brightPosition = step.bright;
                return true;
            case Kind::Test:
                heading_ = step.text;
                transcript_.Text("== " + ShownUtf8(step.text));
                return true;
        }
        return true;
    }

    // A pattern compiled when its step comes is compiled before the step's
    // time starts: a compile of a heavy pattern (tens of milliseconds) must
    // never eat the time a line has to be told in, or a refute would pass
    // on a line it was never able to look at.
    static void CompileBeforeItsTime(const ScriptStep& step) {
        if (step.regex) static_cast<void>(step.regex->Size());
    }

    enum class Keeping { None, ForLater, ForCheck };
    using Look = std::function<void(const std::string& shown)>;

    // Listens until `deadline`, printing what comes; false when a stop
    // signal came. Each line is handed to `look` as it comes, and kept for
    // the checks as `keeping` says: not at all, as far as later checks will
    // look at it, or every line, for the check under way (`done` looks at
    // them).
    bool Listen(Clock::time_point deadline, Keeping keeping, const Look& look = {},
                const std::function<bool()>& done = {}) {
        const ListenEnd end = session_.Listen(
            deadline,
            [&](const ReceivedLine& line) {
                std::string suffix = line.cut ? std::string(kCutNote) : std::string();
                if (sent_ && transcript_.Timestamps()) suffix += ReplyTimeNote(line.at - sentAt_);
                transcript_.Line(line.text, suffix);
                if (keeping == Keeping::None && !look && forbids_.empty()) return;
                // Matched as the transcript shows the line, so a pattern may
                // hold the Cyrillic letters the board sends in Windows-1251.
                std::string shown = ShownLogLine(line.text);
                Watch(shown);
                if (look) look(shown);
                if (keeping == Keeping::None) return;
                if (keeping == Keeping::ForLater && !keeper_.Keep(shown, deadline)) return;
                Hold(std::move(shown));
            },
            done);
        return end != ListenEnd::Stopped;
    }

    // Fails the run on a line a forbid in force matches.
    void Watch(const std::string& shown) {
        for (const Forbidden& forbid : forbids_) {
            // A line is told within a second; one that cannot be is no pass.
            constexpr auto kTell = std::chrono::seconds(1);
            const MatchResult result = SearchBefore(forbid.step->regex, shown, Clock::now() + kTell);
            if (result == MatchResult::NotMatched || result == MatchResult::Stopped) continue;
            const std::string message =
                result == MatchResult::Matched
                    ? "a line matching /" + OneLine(forbid.step->pattern) + "/ came"
                    : "a line could not be told from /" + OneLine(forbid.step->pattern) +
                          "/ within 1000 ms";
            Seen seen;
            seen.Add(shown);
            Fail(*forbid.step, forbid.since, message, message + ": " + Excerpt(shown), seen);
        }
    }

    void Hold(std::string shown) {
        keptBytes_ += shown.size();
        received_.push_back(std::move(shown));
        while (keptBytes_ > kMaxKeptBytes && received_.size() > 1) Drop();
    }

    void Drop() {
        keptBytes_ -= received_.front().size();
        received_.pop_front();
    }

    void Forget() {
        received_.clear();
        keptBytes_ = 0;
    }

    // From here on, keeps only what the checks after this step will look at,
    // of what is kept already too.
    void StartKeeping(Clock::time_point deadline) {
        keeper_.Reset(steps_, next_);
        std::deque<std::string> kept;
        keptBytes_ = 0;
        for (std::string& line : received_)
            if (keeper_.Keep(line, deadline)) {
                keptBytes_ += line.size();
                kept.push_back(std::move(line));
            }
        received_ = std::move(kept);
    }

    // Listens until nothing has come for the step's quiet time, counted from
    // the later of its start and the last bytes received, or fails when the
    // line has not gone quiet within its limit; what came, a line begun and
    // not ended included, is shown and then matched by no check.
    bool Drain(const ScriptStep& step) {
        const Clock::time_point start = Clock::now();
        const Clock::time_point limit = start + std::chrono::milliseconds(step.limitMs);
        const std::chrono::milliseconds quiet(step.ms);
        Forget();
        Seen seen;
        for (;;) {
            const Clock::time_point until = std::max(start, session_.LastReceived()) + quiet;
            if (Clock::now() >= until) break;
            if (until > limit && Clock::now() >= limit) {
                const std::string message = "the line did not go quiet for " +
                                            std::to_string(step.ms) + " ms within " +
                                            std::to_string(step.limitMs) + " ms";
                Fail(step, start, message, message, seen);
            }
            if (!Listen(std::min(until, limit), Keeping::None,
                        [&](const std::string& shown) { seen.Add(shown); }))
                return false;
        }
        // Lines taken in but not yet handed over came during the drain too.
        if (!Listen(Clock::now(), Keeping::None)) return false;
        if (const std::string rest = session_.TakeUnfinished(); !rest.empty()) {
            transcript_.Line(rest);
            if (!forbids_.empty()) Watch(ShownLogLine(rest));
        }
        Forget();
        return true;
    }

    // The lines a check looked at: the newest of them, for its report.
    struct Seen {
        std::deque<std::string> lines;
        std::size_t leftOut = 0;
        void Add(std::string line) {
            lines.push_back(std::move(line));
            if (lines.size() > kMaxShownLines) {
                lines.pop_front();
                ++leftOut;
            }
        }
    };

    [[noreturn]] void Fail(const ScriptStep& step, Clock::time_point start,
                           const std::string& message, const std::string& said, Seen& seen) {
        CheckRecord& record = report_.At(step, heading_);
        record.received.assign(seen.lines.begin(), seen.lines.end());
        record.receivedLeftOut = seen.leftOut;
        report_.Decide(record, Outcome::Failed, SecondsSince(start), message);
        throw CheckFailed(OneLine(fileName_) + ":" + std::to_string(step.line) + ": " + said);
    }

    void Pass(const ScriptStep& step, Clock::time_point start) {
        report_.Decide(report_.At(step, heading_), Outcome::Passed, SecondsSince(start));
    }

    // Looks at the kept lines in order, using up each up to the first that
    // matches (an expect's use of them); true if one does; false if none, or
    // when the time is up or a stop signal came first.
    bool TakeMatch(const ScriptStep& step, Clock::time_point deadline, Seen& seen) {
        while (!received_.empty()) {
            std::string line = std::move(received_.front());
            Drop();
            const MatchResult result = SearchBefore(step.regex, line, deadline);
            seen.Add(std::move(line));
            if (result == MatchResult::Matched) return true;
            if (result != MatchResult::NotMatched) return false;
        }
        return false;
    }

    bool Expect(const ScriptStep& step) {
        const Clock::time_point start = Clock::now();
        const Clock::time_point deadline = start + std::chrono::milliseconds(step.ms);
        Seen seen;
        bool matched = false;
        if (!Listen(deadline, Keeping::ForCheck, {},
                    [&] { return matched = matched || TakeMatch(step, deadline, seen); }))
            return false;
        if (!matched) {
            const std::string message = "expected /" + OneLine(step.pattern) + "/ within " +
                                        std::to_string(step.ms) + " ms";
            Fail(step, start, message, message, seen);
        }
        Pass(step, start);
        return true;
    }

    // Passes when no line it looks at matches: those kept from before it and
    // those that come within its time. What it looks at stays for the checks
    // after it, as far as they will look at it.
    bool Refute(const ScriptStep& step) {
        const Clock::time_point start = Clock::now();
        const Clock::time_point deadline = start + std::chrono::milliseconds(step.ms);
        Seen seen;
        std::string found;
        bool untold = false;  // `found` is a line that could not be told
        bool stopped = false;
        const auto finds = [&](const std::string& line) {
            seen.Add(line);
            // Each line is told within a second of when it is looked at (a
            // line that comes as the step ends has as long as one that came
            // first); one that cannot be told is no pass. A stop signal ends
            // the step.
            constexpr auto kTell = std::chrono::seconds(1);
            const MatchResult result = SearchBefore(step.regex, line, Clock::now() + kTell);
            stopped = stopped || result == MatchResult::Stopped;
            if (result == MatchResult::Matched || result == MatchResult::TimeUp) {
                found = line;
                untold = result == MatchResult::TimeUp;
                return true;
            }
            return false;
        };
        for (const std::string& line : received_)
            if (finds(line) || stopped) break;
        if (found.empty() && !stopped) {
            // What is kept from before stays as far as the checks after this
            // one will look at it; so does each line that comes now, once
            // this one has looked at it.
            StartKeeping(deadline);
            const bool listened = Listen(
                deadline, Keeping::ForLater,
                [&](const std::string& shown) {
                    if (found.empty() && !stopped) finds(shown);
                },
                [&] { return !found.empty() || stopped; });
            if (!listened) return false;
        }
        if (stopped) return false;
        if (!found.empty()) {
            const std::string message =
                untold ? "a line could not be told from /" + OneLine(step.pattern) +
                             "/ within 1000 ms"
                       : "a line matching /" + OneLine(step.pattern) + "/ came within " +
                             std::to_string(step.ms) + " ms";
            Fail(step, start, message, message + ": " + Excerpt(found), seen);
        }
        Pass(step, start);
        return true;
    }

    const std::vector<ScriptStep>& steps_;
    std::size_t next_ = 0;  // the step after the one under way
    std::string_view fileName_;
    CliOptions frameOptions_;
    PortSession& session_;
    Transcript& transcript_;
    ScriptReport& report_;
    std::string heading_;
    bool sent_ = false;  // a frame has been sent
    Clock::time_point sentAt_;
    LineKeeper keeper_;
    struct Forbidden {
        const ScriptStep* step;
        std::string heading;
        Clock::time_point since;
    };
    std::vector<Forbidden> forbids_;  // in force from their step on
    std::deque<std::string> received_;  // since the last frame, for the checks to come (UTF-8)
    std::size_t keptBytes_ = 0;
};

}  // namespace

bool RunScript(const std::vector<ScriptStep>& steps, std::string_view fileName,
               const CliOptions& options, PortSession& session, Transcript& transcript,
               ScriptReport& report) {
    ScriptRun run(steps, fileName, options, session, transcript, report);
    return run.Run();
}

}  // namespace brevikon::script
