// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_scan.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "cli/cli_console.h"
#include "cli/cli_frame.h"
#include "cli/cli_output.h"
#include "cli/cli_text.h"

namespace brevikon::cli {

namespace {

using Clock = PortSession::Clock;
using std::chrono::microseconds;

// Each byte counts as 10 bits, and the result is rounded down: 32 bytes at 9600 take 33333
// microseconds. A rate of zero or less is taken as 1, so the division always has a positive
// divisor.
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
        // A call less than 100 ms after the last one shown is dropped, so short windows do not
        // flood the terminal.
        if (!shown_ || Clock::now() - last_ < std::chrono::milliseconds(100)) return;
        last_ = Clock::now();
        // Widened before the subtraction, because a range across all of int32 has more addresses
        // than an int32 can count. Both ends belong to it: 0 to 255 is 256.
        const std::int64_t all = static_cast<std::int64_t>(s.to) - s.from + 1;
        Put("\rscan: " + ScanAddress(address) + " (" + std::to_string(s.tried) + " of " +
            std::to_string(all) + "), " + Plural(s.found, "board", "boards") + " found ");
    }
    void Clear() {
        if (width_ > 0) Put("\r" + std::string(width_, ' ') + "\r");
        // Reset only after Put, which itself raises width_ to the length of the blanks it wrote.
        // At zero, a second Clear writes nothing.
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

// Sends the probe and gathers the replies into `hit`: until the window is
// over, or sooner once a reply line has come, and in either case only when
// the line has been quiet; never past a second window, however much keeps
// coming. False when a stop signal came.
bool Probe(PortSession& session, const Frame& probe, microseconds window, microseconds quiet,
           const LinePattern& expect, ScanHit& hit, bool& sent) {
    // Taken before sending, because the window ScanWindow computes includes the probe's own time
    // on the line.
    const Clock::time_point start = Clock::now();
    sent = session.Send(probe);
    if (!sent) return false;
    const Clock::time_point windowEnd = start + window;
    const Clock::time_point lastEnd = windowEnd + window;
    bool gotLine = false;
    const auto onLine = [&](const ReceivedLine& line) {
        hit.Add(ShownLogLine(line.text), line.cut, expect);
        gotLine = true;
    };
    for (;;) {
        // With a window of 60 ms and a quiet time of 9 ms, silence ends the wait at 60. A reply
        // line whose last byte came at 20 ends it at 29, and bytes still without a line end at 55
        // stretch it to 64. Line noise that never pauses is given up at 120. Bytes received before
        // the probe do not move the end.
        const Clock::time_point last = session.LastReceived();
        const Clock::time_point quietAt = last > start ? last + quiet : start;
        const Clock::time_point end =
            std::min(hit.replies.empty() ? std::max(windowEnd, quietAt) : quietAt, lastEnd);
        if (Clock::now() >= end) break;
        // Listen gets a fixed deadline, so it is made to return at each new line: the first reply
        // usually brings the end forward, and only another turn of the loop works that out.
        gotLine = false;
        if (session.Listen(end, onLine, [&] { return gotLine; }) == ListenEnd::Stopped)
            return false;
    }
    // Bytes no carriage return closed: a reply cut short is a reply too.
    if (const std::string rest = session.TakeUnfinished(); !rest.empty())
        hit.Add(ShownLogLine(rest), false, expect);
    return true;
}

}  // namespace

// For a 10-byte probe at 9600 this is 42 bytes, 43750 microseconds, and the turnaround of 25 ms:
// 68750 in all.
microseconds ScanWindow(std::size_t probeBytes, int bitsPerSecond) {
    return BytesTime(probeBytes + kScanReplyBytes, bitsPerSecond) + kScanTurnaround;
}

microseconds ScanQuiet(int bitsPerSecond) {
    return BytesTime(4, bitsPerSecond) + std::chrono::milliseconds(5);
}

// 15 gives "0F" and 256 gives "100". The cast makes a negative address print as its 32-bit
// pattern, at most 8 digits, which the buffer holds.
std::string ScanAddress(std::int32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%02" PRIX32, static_cast<std::uint32_t>(address));
    return text;
}

// The match is tested before the limit is, so a reply that is only counted in `more` can still
// make the hit unexpected. Once false, `expected` is never set back.
void ScanHit::Add(std::string shown, bool cut, const LinePattern& expect) {
    if (cut || !expect.Search(shown)) expected = false;
    if (replies.size() < kMaxReplies)
        replies.push_back(std::move(shown));
    else
        ++more;
}

std::string ScanHitText(const ScanHit& hit) {
    std::string out = ScanAddress(hit.address);
    for (std::size_t i = 0; i < hit.replies.size(); ++i)
        out += (i == 0 ? " " : "  ") + hit.replies[i];
    if (hit.more > 0)
        out +=
            "  (" + Plural(static_cast<std::int64_t>(hit.more), "more reply", "more replies") + ")";
    if (!hit.expected) out += "  (unexpected)";
    return out;
}

// The address is decimal here but hexadecimal in ScanHitText: 15 against "0F". "more" appears only
// when replies were left out.
std::string ScanHitJson(const ScanHit& hit) {
    std::string out = "{\"addr\": " + std::to_string(hit.address) + ", \"replies\": [";
    for (std::size_t i = 0; i < hit.replies.size(); ++i)
        out += (i == 0 ? "" : ", ") + JsonString(hit.replies[i]);
    out += "]";
    if (hit.more > 0) out += ", \"more\": " + std::to_string(hit.more);
    return out + ", \"expected\": " + (hit.expected ? "true" : "false") + "}";
}

// The duration is shown in seconds with two decimals, 12340 ms as "12.34 s"; ScanSummaryJson keeps
// the whole milliseconds.
std::string ScanSummaryText(const ScanSummary& s) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f s", static_cast<double>(s.took.count()) / 1000.0);
    return "scan " + ScanAddress(s.from) + " to " + ScanAddress(s.to) + ": " +
           Plural(s.tried, "address", "addresses") + " tried, " +
           Plural(s.found, "board", "boards") + " found, " + std::to_string(s.unexpected) +
           " unexpected, " + seconds + (s.interrupted ? " (interrupted)" : "");
}

std::string ScanSummaryJson(const ScanSummary& s) {
    return "{\"from\": " + std::to_string(s.from) + ", \"to\": " + std::to_string(s.to) +
           ", \"tried\": " + std::to_string(s.tried) + ", \"found\": " + std::to_string(s.found) +
           ", \"unexpected\": " + std::to_string(s.unexpected) +
           ", \"ms\": " + std::to_string(s.took.count()) +
           ", \"interrupted\": " + (s.interrupted ? "true" : "false") + "}";
}

// The pattern is compiled and the quiet time computed once, for all addresses. The probe's command
// and fields go into a copy of the options, where BuildFrame looks for them; in the loop only the
// address text changes.
ScanSummary RunScan(const CliOptions& options, PortSession& session) {
    const LinePattern expect(options.expect);
    const int rate = BaudRateValue(options.baud, 0);
    const microseconds quiet = ScanQuiet(rate);
    CliOptions frameOptions = options;
    frameOptions.command = options.probeCommand;
    frameOptions.fields = options.probeFields;

    ScanSummary summary;
    summary.from = options.scanFrom;
    summary.to = options.scanTo;
    Progress progress;
    const Clock::time_point began = Clock::now();
    const auto print = [&](const std::string& line) {
        progress.Clear();
        WriteStdout(line + "\n");
    };
    // Run on each way out of the loop, a port failure included, so the summary follows the last
    // hit. The time must be taken before the summary is formatted.
    const auto finish = [&] {
        progress.Clear();
        summary.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
        print(options.json ? ScanSummaryJson(summary) : ScanSummaryText(summary));
    };
    // The counter is wider than the addresses, so a range ending at the largest int32 still ends
    // the loop. A range whose start is past its end sends nothing and prints a summary of zeros.
    for (std::int64_t a = options.scanFrom; a <= options.scanTo; ++a) {
        ScanHit hit;
        hit.address = static_cast<std::int32_t>(a);
        frameOptions.addrText = std::to_string(a);
        const Frame probe = BuildFrame(frameOptions);
        // A wait given in the options replaces the whole sum, the session's round trip included.
        const microseconds window = options.withinMs > 0
                                        ? microseconds(std::chrono::milliseconds(options.withinMs))
                                        : ScanWindow(probe.wire.size(), rate) +
                                              std::chrono::milliseconds(session.RoundTripMs());
        // `sent` is passed by reference rather than returned, so that it is still known after
        // Probe throws: an address counts as tried only if its probe went out.
        bool sent = false, done = false;
        try {
            done = Probe(session, probe, window, quiet, expect, hit, sent);
        } catch (const PortFailure&) {
            // What was found stays on record before the failure is told.
            summary.tried += sent ? 1 : 0;
            if (!hit.replies.empty()) print(options.json ? ScanHitJson(hit) : ScanHitText(hit));
            finish();
            throw;
        }
        summary.tried += sent ? 1 : 0;
        if (!hit.replies.empty()) {
            ++summary.found;
            if (!hit.expected) ++summary.unexpected;
            print(options.json ? ScanHitJson(hit) : ScanHitText(hit));
        }
        // Checked after the replies are counted and printed, so what an address answered before a
        // stop signal is kept.
        if (!done) {
            summary.interrupted = true;
            break;
        }
        progress.Show(hit.address, summary);
    }
    finish();
    return summary;
}

}  // namespace brevikon::cli
