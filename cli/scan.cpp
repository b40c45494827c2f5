// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/scan.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <deque>
#include <functional>
#include <utility>

#include "script/console.h"
#include "script/build_frame.h"
#include "script/output.h"
#include "script/text.h"
#include "link/rx_line.h"

namespace brevikon::cli {

using namespace script;

namespace {

using Clock = PortSession::Clock;
using std::chrono::microseconds;

microseconds BytesTime(std::size_t bytes, int bitsPerSecond) {
    const std::int64_t rate = std::max(bitsPerSecond, 1);
    return microseconds(static_cast<std::int64_t>(bytes) * 10 * 1000000 / rate);
}

std::string Plural(std::int64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// The scan's progress on standard error, one line rewritten in place, while
// standard error is a terminal; cleared before each line on standard output.
class Progress {
  public:
    Progress() : shown_(StderrIsTerminal()) {}
    void Show(std::int32_t address, const ScanSummary& s) {
        if (!shown_ || Clock::now() - last_ < std::chrono::milliseconds(100)) return;
        last_ = Clock::now();
        const std::int64_t all = static_cast<std::int64_t>(s.to) - s.from + 1;
        Put("\rscan: " + ScanAddress(address) + " (" + std::to_string(s.tried) + " of " +
            std::to_string(all) + "), " + std::to_string(s.answered) + " answered ");
    }
    void Clear() {
        if (width_ > 0) Put("\r" + std::string(width_, ' ') + "\r");
        width_ = 0;
    }

  private:
    void Put(const std::string& text) {
        // Progress is a courtesy: a failing terminal does not end the scan.
        if (std::fwrite(text.data(), 1, text.size(), stderr) == text.size()) std::fflush(stderr);
        width_ = std::max(width_, text.size());
    }
    bool shown_;
    std::size_t width_ = 0;
    Clock::time_point last_{};
};

// The probe as the line gives it back when it echoes what is sent (RS-485
// that hears itself, some converters): never a board's answer.
std::string EchoOf(const Frame& probe) {
    std::string rest;
    std::vector<std::string> lines;
    AssembleRx(rest, probe.wire, lines);
    return lines.empty() ? rest : lines.front();
}

// The echoes of the last probes sent: a line that echoes what is sent can
// give one back late, after the next probes went out. None is ever a
// board's answer: a frame names its address, and no board answers with a
// probe.
class Echoes {
  public:
    void Sent(std::string echo) {
        if (!sent_.empty() && sent_.back() == echo) return;
        if (sent_.size() == kKept) sent_.pop_front();
        sent_.push_back(std::move(echo));
    }
    bool Of(const ReceivedLine& line) const {
        return !line.cut && !line.text.empty() &&
               std::find(sent_.rbegin(), sent_.rend(), line.text) != sent_.rend();
    }

  private:
    // An echo later than this many probes is later than any line delays one.
    static constexpr std::size_t kKept = 256;
    std::deque<std::string> sent_;
};

// Nobody reads the map any more: no reason to go on probing or waiting.
void EndIfNobodyReads() {
    if (StdoutReaderGone()) throw OutputFailure(EPIPE);
}

// Listen until `end`, a slice at a time, so that a reader of standard output
// that has gone ends a long wait (a long --within, the quiet time before a
// second probe) at once. Throws OutputFailure then.
ListenEnd ListenWhileRead(PortSession& session, Clock::time_point end,
                          const PortSession::LineHandler& onLine) {
    constexpr auto kSlice = std::chrono::milliseconds(100);
    for (;;) {
        EndIfNobodyReads();
        const Clock::time_point now = Clock::now();
        const Clock::time_point until = end - now > kSlice ? now + kSlice : end;
        const ListenEnd ended = session.Listen(until, onLine);
        if (ended == ListenEnd::Stopped || until == end) return ended;
    }
}

// The bytes no carriage return closed: a reply cut short is a reply too.
void TakeUnfinished(PortSession& session, const LinePattern& expect, ScanReplies& replies) {
    if (const std::string rest = session.TakeUnfinished(); !rest.empty())
        replies.Add(ShownLogLine(rest), false, expect);
}

// Takes what waits before a probe into `lines`: late replies, noise, the
// echoes of the last probes left out. False when a stop signal came.
bool TakeWaiting(PortSession& session, const Echoes& echoes, const LinePattern& expect,
                 ScanReplies& lines) {
    bool going = true;
    try {
        going = session.TakeWaiting([&](const ReceivedLine& line) {
            if (!echoes.Of(line)) lines.Add(ShownLogLine(line.text), line.cut, expect);
        }) != ListenEnd::Stopped;
    } catch (const PortFailure&) {
        TakeUnfinished(session, expect, lines);
        throw;
    }
    TakeUnfinished(session, expect, lines);
    return going;
}

// Gathers what answers a probe sent at `start` into `replies`: until the wait
// is over and the line has been quiet since its last bytes, whether or not
// a reply came (a second board answers within the same turnaround), never
// past twice the wait however much keeps coming; then what the driver
// already holds (a process stopped meanwhile finds its replies there) and
// the bytes no carriage return closed. The probe's echo is no reply. False
// when a stop signal came.
// Ask sends the probe first; `sent` tells whether it went out whole.
bool Gather(PortSession& session, Clock::time_point start, const Echoes& echoes,
            microseconds wait, microseconds quiet, const LinePattern& expect,
            ScanReplies& replies) {
    const auto onLine = [&](const ReceivedLine& line) {
        if (!echoes.Of(line)) replies.Add(ShownLogLine(line.text), line.cut, expect);
    };
    const Clock::time_point waitEnd = start + wait;
    const Clock::time_point lastEnd = waitEnd + wait;
    bool going = true;
    try {
        for (;;) {
            const Clock::time_point last = session.LastReceived();
            const Clock::time_point quietAt = last > start ? last + quiet : start;
            const Clock::time_point end = std::min(std::max(waitEnd, quietAt), lastEnd);
            if (Clock::now() >= end) break;
            if (ListenWhileRead(session, end, onLine) == ListenEnd::Stopped) {
                going = false;
                break;
            }
        }
        if (going) going = session.TakeWaiting(onLine) != ListenEnd::Stopped;
    } catch (const PortFailure&) {
        TakeUnfinished(session, expect, replies);
        throw;
    }
    TakeUnfinished(session, expect, replies);
    return going;
}

bool Ask(PortSession& session, const Frame& probe, Echoes& echoes, microseconds wait,
         microseconds quiet, const LinePattern& expect, ScanReplies& replies, bool& sent,
         Clock::time_point& sentAt) {
    EndIfNobodyReads();
    const Clock::time_point start = Clock::now();
    echoes.Sent(EchoOf(probe));
    sent = session.Send(probe);
    if (!sent) return false;
    sentAt = Clock::now();
    return Gather(session, start, echoes, wait, quiet, expect, replies);
}

// Listens until the line has been quiet for `settle`: since the last probe
// was sent (`sent`) and since the last bytes came, what the driver already
// holds included (a process stopped meanwhile finds late replies there).
// Every reply to an earlier probe quicker than `settle` has come by then,
// so none can pass for the answer to the next probe. What comes meanwhile
// goes to `lines` (the last probes' echoes left out). Bytes that never stop
// end it after four times `settle` (not counting a time the process was
// held up), `quiet` false: no second probe can be told from them. False
// when a stop signal came.
bool Settle(PortSession& session, Clock::time_point sent, microseconds settle,
            const Echoes& echoes, const LinePattern& expect, ScanReplies& lines, bool& quiet) {
    const auto onLine = [&](const ReceivedLine& line) {
        if (!echoes.Of(line)) lines.Add(ShownLogLine(line.text), line.cut, expect);
    };
    Clock::time_point cap = sent + 4 * settle;
    bool going = true;
    quiet = false;
    try {
        for (;;) {
            const Clock::time_point quietEnd = std::max(sent, session.LastReceived()) + settle;
            const Clock::time_point end = std::min(quietEnd, cap);
            if (Clock::now() < end) {
                if (ListenWhileRead(session, end, onLine) == ListenEnd::Stopped) {
                    going = false;
                    break;
                }
                // Held up well past the deadline (stopped, a paused machine):
                // what came meanwhile is read only now, and the time is not
                // the line's. The line has its full time to be quiet.
                if (const auto late = Clock::now() - end; late > settle) cap += late;
                continue;
            }
            const Clock::time_point heard = session.LastReceived();
            if (session.TakeWaiting(onLine) == ListenEnd::Stopped) {
                going = false;
                break;
            }
            const bool fresh = session.LastReceived() != heard;
            if (!fresh && quietEnd <= cap) {
                quiet = true;
                break;
            }
            if (Clock::now() >= cap) break;
        }
    } catch (const PortFailure&) {
        TakeUnfinished(session, expect, lines);
        throw;
    }
    TakeUnfinished(session, expect, lines);
    return going;
}

std::string RepliesText(const ScanReplies& r) {
    std::string out;
    for (std::size_t i = 0; i < r.shown.size(); ++i) out += (i == 0 ? "" : "  ") + r.shown[i];
    if (r.more > 0)
        out += "  (" + Plural(static_cast<std::int64_t>(r.more), "more reply", "more replies") + ")";
    return out.empty() ? "nothing" : out;
}

std::string RepliesJson(std::string_view key, const ScanReplies& r) {
    std::string out = ", \"" + std::string(key) + "\": [";
    for (std::size_t i = 0; i < r.shown.size(); ++i)
        out += (i == 0 ? "" : ", ") + JsonString(r.shown[i]);
    out += "]";
    if (r.more > 0) out += ", \"" + std::string(key) + "_more\": " + std::to_string(r.more);
    return out;
}

std::string_view StatusName(ScanVerdict v) {
    switch (v) {
        case ScanVerdict::Board:
            return "board";
        case ScanVerdict::Unexpected:
            return "unexpected";
        case ScanVerdict::Collision:
            return "collision";
        case ScanVerdict::NotRepeated:
        case ScanVerdict::Stray:
            return "late or stray";
        case ScanVerdict::NotConfirmed:
            return "not confirmed";
    }
    return "";
}

// A wait in whole milliseconds, rounded up.
std::int64_t WaitMs(microseconds wait) {
    return std::chrono::ceil<std::chrono::milliseconds>(wait).count();
}

}  // namespace

microseconds ScanWindow(std::size_t probeBytes, int bitsPerSecond) {
    return BytesTime(probeBytes + kScanReplyBytes, bitsPerSecond) + kScanTurnaround;
}

microseconds ScanSettle(microseconds wait) {
    return std::max<microseconds>(4 * wait, std::chrono::milliseconds(200));
}

microseconds ScanQuiet(int bitsPerSecond) {
    return BytesTime(4, bitsPerSecond) + std::chrono::milliseconds(5);
}

microseconds ScanWait(const CliOptions& options, std::size_t probeBytes, int roundTripMs) {
    if (options.withinMs > 0) return std::chrono::milliseconds(options.withinMs);
    // RS-485 direction control holds the probe back before its first bit
    // and keeps the line after its last: no reply can be heard meanwhile.
    const std::chrono::milliseconds direction =
        options.rs485.enabled ? std::chrono::milliseconds(options.rs485.delayBeforeMs +
                                                          options.rs485.delayAfterMs)
                              : std::chrono::milliseconds(0);
    return ScanWindow(probeBytes, BaudRateValue(options.baud, 0)) + direction +
           std::chrono::milliseconds(roundTripMs);
}

std::string ScanAddress(std::int32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%02" PRIX32, static_cast<std::uint32_t>(address));
    return text;
}

void ScanReplies::Add(std::string reply, bool cut, const LinePattern& expect) {
    if (cut || !expect.Search(reply)) matched = false;
    if (shown.size() < kMaxReplies)
        shown.push_back(std::move(reply));
    else
        ++more;
}

ScanVerdict JudgeScan(const ScanReplies& first, const ScanReplies& again) {
    // Two replies to one probe are two speakers, whenever each came.
    if (first.Count() > 1) return ScanVerdict::Collision;
    if (again.Count() == 0) return ScanVerdict::NotRepeated;
    if (again.Count() > 1 || !(again == first)) return ScanVerdict::Collision;
    return first.matched ? ScanVerdict::Board : ScanVerdict::Unexpected;
}

void ScanSummary::Count(const ScanHit& hit) {
    if (hit.verdict == ScanVerdict::Stray) {
        lateOrStray += static_cast<std::int64_t>(hit.replies.Count());
        return;
    }
    ++answered;
    switch (hit.verdict) {
        case ScanVerdict::Unexpected:
            ++unexpected;
            [[fallthrough]];
        case ScanVerdict::Board:
            ++confirmed;
            break;
        case ScanVerdict::Collision:
            ++collisions;
            break;
        case ScanVerdict::NotRepeated:
            lateOrStray += static_cast<std::int64_t>(hit.replies.Count());
            break;
        case ScanVerdict::NotConfirmed:
            ++notConfirmed;
            break;
        case ScanVerdict::Stray:
            break;
    }
}

std::string ScanHitText(const ScanHit& hit) {
    if (hit.verdict == ScanVerdict::Stray)
        return "-- " + RepliesText(hit.replies) + "  (late or stray: " +
               (hit.after ? "after the wait at " + ScanAddress(*hit.after)
                          : std::string("before the first probe")) +
               ")";
    std::string out = ScanAddress(hit.address) + " " + RepliesText(hit.replies);
    switch (hit.verdict) {
        case ScanVerdict::Board:
        case ScanVerdict::Stray:
            break;
        case ScanVerdict::Unexpected:
            out += "  (unexpected)";
            break;
        case ScanVerdict::Collision:
            out += hit.again == hit.replies
                       ? std::string("  (collision)")
                       : "  (collision; probed again: " + RepliesText(hit.again) + ")";
            break;
        case ScanVerdict::NotRepeated:
            out += "  (late or stray: not repeated)";
            break;
        case ScanVerdict::NotConfirmed:
            out += "  (not confirmed: " + hit.why + ")";
            break;
    }
    return out;
}

std::string ScanHitJson(const ScanHit& hit) {
    std::string out = "{\"addr\": ";
    if (hit.verdict == ScanVerdict::Stray)
        out += "null, \"after\": " + (hit.after ? std::to_string(*hit.after) : "null");
    else
        out += std::to_string(hit.address);
    out += ", \"status\": " + JsonString(StatusName(hit.verdict));
    out += RepliesJson("replies", hit.replies);
    const bool probedAgain =
        hit.verdict == ScanVerdict::NotRepeated || hit.verdict == ScanVerdict::Collision;
    if (probedAgain && !(hit.again == hit.replies)) out += RepliesJson("again", hit.again);
    if (hit.verdict == ScanVerdict::NotConfirmed) out += ", \"why\": " + JsonString(hit.why);
    return out + ", \"expected\": " + (hit.verdict == ScanVerdict::Board ? "true" : "false") + "}";
}

std::string ScanSummaryText(const ScanSummary& s) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f s", static_cast<double>(s.took.count()) / 1000.0);
    return "scan " + ScanAddress(s.from) + " to " + ScanAddress(s.to) + ": " +
           Plural(s.tried, "address", "addresses") + " tried, " + std::to_string(s.answered) +
           " answered, " + Plural(s.confirmed, "board", "boards") + " confirmed, " +
           std::to_string(s.unexpected) + " unexpected, " +
           Plural(s.collisions, "collision", "collisions") + ", " +
           std::to_string(s.lateOrStray) + " late or stray, " + seconds +
           (s.interrupted  ? " (interrupted)"
            : s.portFailed ? " (port failed)"
                           : "");
}

std::string ScanSummaryJson(const ScanSummary& s) {
    const auto number = [](std::string_view key, std::int64_t n) {
        return ", \"" + std::string(key) + "\": " + std::to_string(n);
    };
    return "{\"from\": " + std::to_string(s.from) + number("to", s.to) + number("tried", s.tried) +
           number("answered", s.answered) + number("confirmed", s.confirmed) +
           number("unexpected", s.unexpected) + number("collisions", s.collisions) +
           number("late_or_stray", s.lateOrStray) + number("ms", s.took.count()) +
           ", \"interrupted\": " + (s.interrupted ? "true" : "false") +
           ", \"port_failed\": " + (s.portFailed ? "true" : "false") + "}";
}

std::string ScanFaults(const ScanSummary& s, const std::string& expect) {
    if (s.interrupted || s.portFailed) return {};
    std::vector<std::string> faults;
    if (s.collisions > 0)
        faults.push_back(Plural(s.collisions, "collision", "collisions") +
                         " (two or more boards at one address, or replies that differ when "
                         "probed again)");
    if (s.lateOrStray > 0)
        faults.push_back(Plural(s.lateOrStray, "late or stray reply", "late or stray replies") +
                         " (a board slower than the wait of " + std::to_string(WaitMs(s.wait)) +
                         " ms at an address, or noise: try a longer --within)");
    if (s.notConfirmed > 0)
        faults.push_back(Plural(s.notConfirmed, "address", "addresses") +
                         " not confirmed (the line was never quiet before the second probe)");
    if (s.unexpected > 0)
        faults.push_back(Plural(s.unexpected, "address", "addresses") +
                         " answered with a reply not matching /" + OneLine(expect) + "/");
    std::string out;
    for (const std::string& f : faults) out += (out.empty() ? "scan: " : "; ") + f;
    return out;
}

ScanSummary RunScan(const CliOptions& options, PortSession& session) {
    const LinePattern expect(options.expect);
    const microseconds quiet = ScanQuiet(BaudRateValue(options.baud, 0));
    CliOptions frameOptions = options;
    frameOptions.command = options.probeCommand;
    frameOptions.fields = options.probeFields;

    ScanSummary summary;
    summary.from = options.scanFrom;
    summary.to = options.scanTo;
    Progress progress;
    const Clock::time_point began = Clock::now();
    Echoes echoes;                            // of the last probes sent
    std::optional<std::int32_t> lastAddress;  // probed last
    microseconds lastWait{};                  // its wait
    const auto report = [&](const ScanHit& hit) {
        summary.Count(hit);
        progress.Clear();
        WriteStdout((options.json ? ScanHitJson(hit) : ScanHitText(hit)) + "\n");
    };
    const auto finish = [&] {
        progress.Clear();
        summary.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
        WriteStdout((options.json ? ScanSummaryJson(summary) : ScanSummaryText(summary)) + "\n");
    };
    // Whatever waits before a probe belongs to no address; so does what
    // comes while the line settles before a second probe.
    const auto strays = [&](const std::function<bool(ScanReplies&)>& take) {
        ScanHit stray;
        stray.verdict = ScanVerdict::Stray;
        stray.after = lastAddress;
        bool going = true;
        try {
            going = take(stray.replies);
        } catch (const PortFailure&) {
            if (stray.replies.Count() > 0) report(stray);
            throw;
        }
        if (stray.replies.Count() > 0) report(stray);
        return going;
    };
    const auto takeStrays = [&] {
        return strays([&](ScanReplies& lines) {
            return TakeWaiting(session, echoes, expect, lines);
        });
    };
    for (std::int64_t a = options.scanFrom; a <= options.scanTo; ++a) {
        EndIfNobodyReads();
        ScanHit hit;
        hit.address = static_cast<std::int32_t>(a);
        frameOptions.addrText = std::to_string(a);
        const Frame probe = BuildFrame(frameOptions);
        const microseconds wait = ScanWait(options, probe.wire.size(), session.RoundTripMs());
        if (a == options.scanFrom) summary.wait = wait;
        lastWait = wait;
        bool sent = false, going = true, again = false;
        Clock::time_point sentAt{};
        try {
            going = takeStrays();
            if (going) {
                going = Ask(session, probe, echoes, wait, quiet, expect, hit.replies, sent, sentAt);
                lastAddress = hit.address;
            }
            // An address that answered is asked once more, once the line has
            // been quiet long enough that no late reply to this probe or an
            // earlier one is still to come: then a reply within the wait is
            // the address's own, and one that does not come again was not.
            if (going && hit.replies.Count() > 0) {
                bool quietLine = true;
                going = strays([&](ScanReplies& lines) {
                    return Settle(session, sentAt, ScanSettle(wait), echoes, expect, lines,
                                  quietLine);
                });
                bool sentAgain = false;
                if (going && quietLine)
                    going = Ask(session, probe, echoes, wait, quiet, expect, hit.again, sentAgain,
                                sentAt);
                again = (going && quietLine) || hit.again.Count() > 0;
                if (going && !quietLine) hit.why = "the line was never quiet";
            }
        } catch (const PortFailure&) {
            // What was heard stays on record before the failure is told.
            summary.tried += sent ? 1 : 0;
            summary.portFailed = true;
            if (hit.replies.Count() > 0) {
                hit.verdict = hit.again.Count() > 0 ? JudgeScan(hit.replies, hit.again)
                                                    : ScanVerdict::NotConfirmed;
                hit.why = "the port failed";
                report(hit);
            }
            finish();
            throw;
        }
        summary.tried += sent ? 1 : 0;
        if (hit.replies.Count() > 0) {
            if (again) {
                hit.verdict = JudgeScan(hit.replies, hit.again);
            } else {
                hit.verdict = ScanVerdict::NotConfirmed;
                if (hit.why.empty()) hit.why = "interrupted";
            }
            report(hit);
        }
        if (!going) {
            summary.interrupted = true;
            break;
        }
        progress.Show(hit.address, summary);
    }
    // A reply later than the last address's wait is heard as it would be
    // at a next address: late or stray, not lost. One more wait, as long
    // as bytes keep coming, then what is here already.
    if (!summary.interrupted && lastAddress) {
        ScanHit stray;
        stray.verdict = ScanVerdict::Stray;
        stray.after = lastAddress;
        const Clock::time_point start = Clock::now();
        bool going = true;
        try {
            going = Gather(session, start, echoes, lastWait, quiet, expect, stray.replies);
        } catch (const PortFailure&) {
            summary.portFailed = true;
            if (stray.replies.Count() > 0) report(stray);
            finish();
            throw;
        }
        if (stray.replies.Count() > 0) report(stray);
        summary.interrupted = !going;
    }
    if (!summary.interrupted) {
        try {
            summary.interrupted = !takeStrays();
        } catch (const PortFailure&) {
            summary.portFailed = true;
            finish();
            throw;
        }
    }
    finish();
    return summary;
}

}  // namespace brevikon::cli
