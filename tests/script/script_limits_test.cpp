// SPDX-License-Identifier: GPL-3.0-or-later
// Checking a script is bounded: scripts built to make the check take minutes
// and gigabytes (heavy patterns, many distinct ones, millions of steps) are
// refused at their line, before the port is opened. The memory limit and the
// time-out of the child process are the fault catchers; the time and memory
// that checking takes are measured apart, not asserted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/session_support.h"

namespace brevikon::test {
namespace {

// The address space the child may use: far above what a bounded check
// needs, far below what an unbounded one takes. AddressSanitizer reserves
// terabytes of address space, so there only the time-out guards.
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kMemoryLimit = "unlimited";
#else
constexpr const char* kMemoryLimit = "1048576";  // KiB
#endif

// brevikon-cli --port (a device that does not exist) script FILE, under the
// memory limit: a script that passed its check would fail on the port.
ProcessRun CheckScript(const std::string& path) {
    return RunProcess("/bin/bash", {"-c",
                                    "ulimit -v \"$1\" && exec \"$2\" --port "
                                    "/dev/brevikon-none script \"$3\"",
                                    "bash", kMemoryLimit, BREVIKON_CLI_PATH, path});
}

std::string Repeated(const std::string& line, std::size_t times) {
    std::string text;
    text.reserve(line.size() * times);
    for (std::size_t i = 0; i < times; ++i) text += line;
    return text;
}

// `count` lines "expect PATTERN<n>", each pattern distinct.
std::string Distinct(const std::string& pattern, int count, const std::string& check = "expect") {
    std::string text;
    for (int i = 0; i < count; ++i) text += check + " " + pattern + std::to_string(i) + "\n";
    return text;
}

// `count` lines "expect HEAD\x{N}TAIL": each a class of its own.
std::string DistinctClasses(const std::string& head, const std::string& tail, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "expect " + head + "\\x{" + std::to_string(0x3000 + i) + "}" + tail + "\n";
    return text;
}

const std::string kOverBudget =
    ": the script's steps and compiled patterns pass 32 MiB here, as much as a script may hold "
    "(identical patterns count once)\n";
// What RE2 takes to compile a script's distinct patterns is bounded in time
// as well as in memory.
const std::string kOverTime =
    ": the script's distinct patterns pass 524288 compiled instructions here, as many as a "
    "script is given time to compile (identical patterns count once)\n";

TEST(CliScriptLimits, HeavyScriptsAreRefusedAtTheirLine) {
    const struct {
        const char* what;
        std::string text;
        std::string err;  // after "brevikon-cli: FILE:"; a line number of 0 is any line
        int line;
    } cases[] = {
        {"10000 identical heavy patterns", "RST\n" + Repeated("expect \\pL{100}\n", 10000),
         ": a REGEX may take at most 1 MiB compiled, /\\pL{100}/ takes more\n", 2},
        {"10000 distinct heavy patterns", Distinct("\\pL{20}", 10000), kOverTime, 0},
        {"10000 distinct Unicode classes", Distinct("\\pL", 10000), kOverTime, 0},
        {"100000 distinct heavy patterns", Distinct("\\pL{20}", 100000), kOverTime, 0},
        {"10000 distinct heavy classes", DistinctClasses("[\\pL", "]{20}", 10000), kOverTime, 0},
        {"the same with flags", DistinctClasses("(?is)[.\\pN", "]{9}", 10000), kOverTime, 0},
        {"1000 distinct heavy forbids, alive together", Distinct("\\pL{20}", 1000, "forbid"),
         kOverBudget, 0},
        {"100000 distinct small patterns", Distinct("^OK", 100000), kOverBudget, 0},
        {"16 MiB of one pattern", Repeated("expect x\n", (16u << 20) / 9), kOverBudget, 0},
        {"16 MiB of frames", Repeated("RST\n", (16u << 20) / 4), kOverBudget, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptFile script(c.text);
        const ProcessRun run = CheckScript(script.Path());
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.out, "");
        const std::string head = "brevikon-cli: " + script.Path() + ":";
        ASSERT_TRUE(run.err.starts_with(head)) << run.err;
        const std::size_t digits = run.err.find_first_not_of("0123456789", head.size());
        ASSERT_NE(digits, head.size()) << run.err;
        const int line = std::stoi(run.err.substr(head.size(), digits - head.size()));
        if (c.line != 0) {
            EXPECT_EQ(line, c.line);
        } else {
            // Not the first line, and a line the script has.
            EXPECT_GT(line, 1);
            EXPECT_LT(static_cast<std::size_t>(line), Lines(c.text).size());
        }
        EXPECT_EQ(run.err.substr(digits), c.err);
    }
}

// Scripts of many heavy patterns of a usual kind pass their check: a
// thousand distinct \pL{20}N as expect or refute, each compiled when the run
// comes to it. (The port then fails: status 1.)
TEST(CliScriptLimits, AThousandHeavyPatternsPassTheirCheck) {
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"expects", Distinct("\\pL{20}", 1000)},
        {"refutes", Distinct("\\pL{20}", 1000, "refute")},
        {"each after a frame", [] {
             std::string text;
             for (int i = 0; i < 1000; ++i)
                 text += "RNUM 1 " + std::to_string(i) + "\nexpect \\pL{20}" + std::to_string(i) +
                         "\\[0D\\]$\n";
             return text;
         }()},
        {"forbids, as many as are alive together", Distinct("\\pL{20}", 60, "forbid")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptFile script(c.text);
        const ProcessRun run = CheckScript(script.Path());
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err.find(script.Path() + ":"), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace brevikon::test
