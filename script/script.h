// SPDX-License-Identifier: GPL-3.0-or-later
// Scripts of brevikon-cli: one step a line, read and checked whole before
// the port opens.
//
//   COMMAND FIELD...          a frame, as on the command line
//   expect REGEX [within MS]  a received line that REGEX (RE2) matches
//   refute REGEX [within MS]  no received line that REGEX matches
//   forbid REGEX              from here on, a received line that REGEX
//                             matches fails the run at once
//   wait MS                   keep listening
//   drain [MS [within MAX]]   listen until the line has been quiet MS
//                             (default 100), for at most MAX; what came is
//                             matched by nothing
//   test NAME                 a heading that names the checks under it
//   addr TEXT | proto VARIANT | bright POS
//                             what the options set, from here on ("Bright"
//                             alone is the command)
//
// Blanks split a line into words; double quotes keep blanks, and inside them
// \" and \\ stand for " and \. Blank lines and lines whose first word begins
// with # are skipped. A script is UTF-8 text.
//
// Checking is bounded: identical patterns are compiled once, one pattern may
// take at most kPatternMaxMem compiled, the steps and the compiled patterns
// of a script together at most kMaxScriptMemory (counted as RE2 spends it),
// and the patterns compiled while the script is checked at most
// kMaxCompiledInstructions, which bounds the time the check takes to well
// under a second. A heavy pattern known to fit is compiled when the run first
// uses it and let go after its last use; those of a run together at most
// kMaxRunInstructions (some 2000 patterns like \pL{20}).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/pattern.h"
#include "protocol/commands.h"
#include "protocol/frame.h"

namespace brevikon::script {

struct ScriptStep {
    enum class Kind { Command, Expect, Refute, Forbid, Wait, Drain, Addr, Proto, Bright, Test };
    Kind kind = Kind::Command;
    int line = 0;                              // 1-based
    Command command = Command::RST;            // Command
    std::vector<std::string> fields;           // Command: the FIELDs, UTF-8
    std::string pattern;                       // Expect, Refute, Forbid: REGEX as written
    std::shared_ptr<const LinePattern> regex;  // Expect, Refute, Forbid
    bool releaseAfter = false;  // Expect, Refute: the last use of a pattern compiled for it
    int ms = 0;                   // Expect, Refute: within; Wait; Drain: the quiet time
    int limitMs = 0;              // Drain: how long it may take at most
    std::string text;             // Addr; Test: the NAME
    TProtoVariant proto = pvCs8;  // Proto
    std::int32_t bright = 101;    // Bright
};

inline constexpr int kDefaultExpectMs = 1000;
inline constexpr int kDefaultDrainMs = 100;
inline constexpr std::size_t kMaxScriptMemory = 32u << 20;
inline constexpr std::size_t kMaxCompiledInstructions = 1u << 19;
inline constexpr std::size_t kMaxRunInstructions = 1u << 24;
// A drain ends in failure when the line has not gone quiet by this time:
// ten times its quiet time, and never less than 5 s.
int DefaultDrainLimitMs(int quietMs);

// Whether the step checks what is received (and so is a case in a report).
inline bool IsCheck(const ScriptStep& step) {
    return step.kind == ScriptStep::Kind::Expect || step.kind == ScriptStep::Kind::Refute ||
           step.kind == ScriptStep::Kind::Forbid;
}

// A REGEX has at most this many bytes.
inline constexpr std::size_t kMaxPatternLength = 1000;

// The step as a line of text, for names and messages: "expect ^OK within 500".
std::string StepText(const ScriptStep& step);

// The words of one line. Throws UsageError (without file and line).
std::vector<std::string> SplitScriptLine(std::string_view line);

// The steps of a whole script (UTF-8 text, a leading byte-order mark
// skipped; lines end in LF or CR LF).
// Throws UsageError "FILE:LINE: what is wrong", FILE being `fileName`; a
// script without a step (empty, or only comments) is one too, "FILE: ...".
// What is sound but likely a mistake (a number read only in part) is added
// to `notes`, if given, as "FILE:LINE: what".
std::vector<ScriptStep> ParseScript(std::string_view text, std::string_view fileName,
                                    std::vector<std::string>* notes = nullptr);

}  // namespace brevikon::script
