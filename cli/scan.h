// SPDX-License-Identifier: GPL-3.0-or-later
// scan: one probe frame to each address of a range, and what answered. Every
// reply is counted for the probe that caused it or for none: what waits
// before a probe is reported as late or stray, an echo of the probe is no
// reply, and an address that answered is probed once more to confirm it,
// once the line has been quiet long enough that no late reply to an
// earlier probe can pass for its answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.h"
#include "script/pattern.h"
#include "script/port_session.h"

namespace brevikon::cli {

using script::LinePattern;
using script::PortSession;

// What the wait at an address allows for besides the probe: a reply of this
// many bytes, and the time a board and its adapter take to turn round.
inline constexpr std::size_t kScanReplyBytes = 32;
inline constexpr std::chrono::milliseconds kScanTurnaround{25};

// The wait at an address from the rate: the probe's and a reply's time on
// the line at `bitsPerSecond` (10 bits a byte: start, 8 data, stop), and the
// turnaround.
std::chrono::microseconds ScanWindow(std::size_t probeBytes, int bitsPerSecond);
// How long the line must be quiet after the last bytes before an address is
// done: 4 bytes' time and 5 ms.
std::chrono::microseconds ScanQuiet(int bitsPerSecond);
// The wait at an address for a probe of `probeBytes` bytes: --within, or
// ScanWindow at --baud, the --rs485 delays before and after sending and the
// round trip of a port behind the network (0 for a local port). Everything
// the scan waits for an answer derives from it.
std::chrono::microseconds ScanWait(const CliOptions& options, std::size_t probeBytes,
                                   int roundTripMs = 0);

// How long the line must have been quiet (no probe sent, no byte heard)
// before an address that answered is probed again: four waits, and at
// least 200 ms. A reply to an earlier probe that comes later than that is
// the only one that can land in the second probe's wait, whatever the
// boards' lag below it.
std::chrono::microseconds ScanSettle(std::chrono::microseconds wait);

// An address as a frame writes it: two hexadecimal digits, more if needed.
std::string ScanAddress(std::int32_t address);

// The replies to one probe (or the lines that waited before one), as the
// log shows them (UTF-8).
struct ScanReplies {
    std::vector<std::string> shown;
    std::size_t more = 0;  // replies left out past kMaxReplies
    bool matched = true;   // every reply matched --expect, none was cut

    static constexpr std::size_t kMaxReplies = 64;
    void Add(std::string reply, bool cut, const LinePattern& expect);
    std::size_t Count() const { return shown.size() + more; }
    bool operator==(const ScanReplies& other) const {
        return shown == other.shown && more == other.more;
    }
};

// What the replies at an address make of it.
enum class ScanVerdict {
    Board,         // one reply, the same again when probed once more, as expected
    Unexpected,    // the same, but not as --expect has it (another variant, device)
    Collision,     // two or more replies to a probe, or another reply when probed again
    NotRepeated,   // a reply the second probe did not get again: late or stray
    NotConfirmed,  // a reply, but the scan ended, or the line was never quiet, before
                   // it could be confirmed
    Stray,         // lines that waited before a probe: no address's
};

// The verdict on the replies to the first probe and to the second.
ScanVerdict JudgeScan(const ScanReplies& first, const ScanReplies& again);

// One line of the scan's output.
struct ScanHit {
    ScanVerdict verdict = ScanVerdict::Board;
    std::int32_t address = 0;           // not for a stray
    std::optional<std::int32_t> after;  // a stray: the address whose wait it came after
    ScanReplies replies;                // to the first probe; a stray's lines
    ScanReplies again;                  // to the second probe
    std::string why;                    // NotConfirmed: what ended the scan
};

struct ScanSummary {
    std::int32_t from = 0;
    std::int32_t to = 0;
    std::int64_t tried = 0;
    std::int64_t answered = 0;     // addresses where the first probe got a reply
    std::int64_t confirmed = 0;    // Board and Unexpected
    std::int64_t unexpected = 0;   // confirmed, but not as --expect has it
    std::int64_t collisions = 0;
    std::int64_t lateOrStray = 0;  // replies: NotRepeated ones and strays
    // addresses NotConfirmed (in a scan that went to its end: the line was
    // never quiet before the second probe)
    std::int64_t notConfirmed = 0;
    std::chrono::milliseconds took{};
    std::chrono::microseconds wait{};  // the wait at the first address
    bool interrupted = false;
    bool portFailed = false;

    void Count(const ScanHit& hit);
};

// "0F OK[0D]", replies apart by two blanks, and what is wrong with them:
// "  (unexpected)", "  (collision)", "  (late or stray: not repeated)"...
std::string ScanHitText(const ScanHit& hit);
// {"addr": 15, "status": "board", "replies": ["OK[0D]"], "expected": true}
std::string ScanHitJson(const ScanHit& hit);
std::string ScanSummaryText(const ScanSummary& summary);
std::string ScanSummaryJson(const ScanSummary& summary);
// Why a finished scan's map is not to be trusted as it stands, one line
// for standard error; empty when it is.
std::string ScanFaults(const ScanSummary& summary, const std::string& expect);

// Probes options.scanFrom to options.scanTo on the open session, printing
// each address that answered as it is found and the summary at the end,
// also when a stop signal or a failure of the port ends it early (the
// failure is then thrown on). A reader of standard output that has gone
// ends it at once. Throws OutputFailure, PortFailure.
ScanSummary RunScan(const CliOptions& options, PortSession& session);

}  // namespace brevikon::cli
