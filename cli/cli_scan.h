// SPDX-License-Identifier: GPL-3.0-or-later
// scan: one probe frame to each address of a range, and what answered.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/cli_pattern.h"
#include "cli/cli_port.h"

namespace brevikon::cli {

// What the wait at an address allows for besides the probe: a reply of this
// many bytes, and the time a board and its adapter take to turn round.
inline constexpr std::size_t kScanReplyBytes = 32;
inline constexpr std::chrono::milliseconds kScanTurnaround{25};

// The wait at an address: the probe's and a reply's time on the line at
// `bitsPerSecond` (10 bits a byte: start, 8 data, stop), and the turnaround.
// A port behind the network adds its round trip to it (RunScan).
std::chrono::microseconds ScanWindow(std::size_t probeBytes, int bitsPerSecond);
// How long the line must be quiet after a reply before the next address:
// 4 bytes' time and 5 ms.
std::chrono::microseconds ScanQuiet(int bitsPerSecond);

// An address as a frame writes it: two hexadecimal digits, more if needed.
std::string ScanAddress(std::int32_t address);

// The replies at one address, as the log shows them (UTF-8).
struct ScanHit {
    std::int32_t address = 0;
    std::vector<std::string> replies;
    std::size_t more = 0;  // replies left out past kMaxReplies
    bool expected = true;  // every reply matched, none was cut

    static constexpr std::size_t kMaxReplies = 64;
    void Add(std::string shown, bool cut, const LinePattern& expect);
};

struct ScanSummary {
    std::int32_t from = 0;
    std::int32_t to = 0;
    std::int64_t tried = 0;
    std::int64_t found = 0;
    std::int64_t unexpected = 0;
    std::chrono::milliseconds took{};
    bool interrupted = false;
};

// "0F OK[0D]", replies apart by two blanks, "  (unexpected)" at the end
// when one did not match.
std::string ScanHitText(const ScanHit& hit);
// {"addr": 15, "replies": ["OK[0D]"], "expected": true}
std::string ScanHitJson(const ScanHit& hit);
std::string ScanSummaryText(const ScanSummary& summary);
std::string ScanSummaryJson(const ScanSummary& summary);

// Probes options.scanFrom to options.scanTo on the open session, printing
// each address that answered as it is found and the summary at the end,
// also when a stop signal or a failure of the port ends it early (the
// failure is then thrown on). Throws OutputFailure, PortFailure.
ScanSummary RunScan(const CliOptions& options, PortSession& session);

}  // namespace brevikon::cli
