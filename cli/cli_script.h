// SPDX-License-Identifier: GPL-3.0-or-later
// Scripts of brevikon-cli: one step a line, read and checked whole before
// the port opens.
//
//   COMMAND FIELD...          a frame, as on the command line
//   expect REGEX [within MS]  a received line that REGEX (RE2) matches
//   wait MS                   keep listening
//   drain [MS]                listen until the line has been quiet MS
//                             (default 100); what came is matched by nothing
//   addr TEXT | proto VARIANT | bright POS
//                             what the options set, from here on ("Bright"
//                             alone is the command)
//
// Blanks split a line into words; double quotes keep blanks, and inside them
// \" and \\ stand for " and \. Blank lines and lines whose first word begins
// with # are skipped. A script is UTF-8 text.
//
// Checking is bounded: identical patterns are compiled once, one pattern may
// take at most kPatternMaxMem compiled, and the steps and the compiled
// patterns of a script together at most kMaxScriptMemory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_pattern.h"
#include "protocol/commands.h"
#include "protocol/frame.h"

namespace brevikon::cli {

struct ScriptStep {
    enum class Kind { Command, Expect, Wait, Drain, Addr, Proto, Bright };
    Kind kind = Kind::Command;
    int line = 0;                              // 1-based
    Command command = Command::RST;            // Command
    std::vector<std::string> fields;           // Command: the FIELDs, UTF-8
    std::string pattern;                       // Expect: REGEX as written
    std::shared_ptr<const LinePattern> regex;  // Expect
    int ms = 0;                                // Expect: within; Wait; Drain: the quiet time
    std::string text;                          // Addr
    TProtoVariant proto = pvCs8;               // Proto
    std::int32_t bright = 101;                 // Bright
};

inline constexpr int kDefaultExpectMs = 1000;
inline constexpr int kDefaultDrainMs = 100;
inline constexpr std::size_t kMaxScriptMemory = 32u << 20;

// The words of one line. Throws UsageError (without file and line).
std::vector<std::string> SplitScriptLine(std::string_view line);

// The steps of a whole script (UTF-8 text, a leading byte-order mark
// skipped; lines end in LF or CR LF).
// Throws UsageError "FILE:LINE: what is wrong", FILE being `fileName`.
// What is sound but likely a mistake (a number read only in part) is added
// to `notes`, if given, as "FILE:LINE: what".
std::vector<ScriptStep> ParseScript(std::string_view text, std::string_view fileName,
                                    std::vector<std::string>* notes = nullptr);

}  // namespace brevikon::cli
