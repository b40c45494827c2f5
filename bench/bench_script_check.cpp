// SPDX-License-Identifier: GPL-3.0-or-later
// Checking brevikon-cli scripts before the port opens: scripts built to make
// the check slow and large are refused at their line; identical patterns
// cost one compile; a thousand distinct heavy ones are read, not compiled;
// a script of a usual kind is checked whole.
#include <benchmark/benchmark.h>

#include <string>

#include "script/settings.h"
#include "script/script.h"

namespace {

std::string Script(const std::string& line, int count, bool numbered) {
    std::string text;
    for (int i = 0; i < count; ++i) text += line + (numbered ? std::to_string(i) : "") + "\n";
    return text;
}

// The check, refused or not; the label says which line ended it.
void Check(benchmark::State& state, const std::string& text) {
    std::string outcome;
    for (auto _ : state) {
        try {
            outcome = std::to_string(brevikon::script::ParseScript(text, "s").size()) + " steps";
        } catch (const brevikon::script::UsageError& e) {
            outcome = std::string(e.what()).substr(0, std::string(e.what()).find(": ", 2));
        }
    }
    state.SetLabel(outcome);
}

void DistinctHeavyPatterns(benchmark::State& state) {
    Check(state, Script("expect \\pL{20}", 10000, true));
}
// The check of a script built to be slow: 1000 distinct heavy patterns.
void ThousandDistinctHeavyPatterns(benchmark::State& state) {
    Check(state, Script("expect \\pL{20}", 1000, true));
}
// Scripts built so that bounding each pattern is slow: 100,000 distinct
// heavy patterns; every one a class of its own, to be measured; the same
// under flags, measured four ways.
void HundredThousandDistinctHeavyPatterns(benchmark::State& state) {
    Check(state, Script("expect \\pL{20}", 100000, true));
}
std::string DistinctClasses(const std::string& head, const std::string& tail) {
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "expect " + head + "\\x{" + std::to_string(0x3000 + i) + "}" + tail + "\n";
    return text;
}
void DistinctHeavyClasses(benchmark::State& state) {
    Check(state, DistinctClasses("[\\pL", "]{20}"));
}
void DistinctHeavyClassesWithFlags(benchmark::State& state) {
    Check(state, DistinctClasses("(?is)[.\\pN", "]{9}"));
}
void DistinctUnicodeClasses(benchmark::State& state) {
    Check(state, Script("expect (?i)[\\pL\\pN\\pP]", 10000, true));
}
void IdenticalHeavyPatterns(benchmark::State& state) {
    Check(state, Script("expect \\pL{20}", 10000, false));
}
void TooHeavyPattern(benchmark::State& state) {
    Check(state, Script("expect \\pL{100}", 10000, false));
}
void SixteenMiBOfOnePattern(benchmark::State& state) {
    Check(state, Script("expect x", (16 << 20) / 9, false));
}
void UsualScript(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += "RNUM " + std::to_string(i) + " 1\nexpect ^OK" + std::to_string(i) +
                "\\[0D\\]$ within 100\n";
    Check(state, text);
}

BENCHMARK(DistinctHeavyPatterns)->Unit(benchmark::kMillisecond);
BENCHMARK(ThousandDistinctHeavyPatterns)->Unit(benchmark::kMillisecond);
BENCHMARK(HundredThousandDistinctHeavyPatterns)->Unit(benchmark::kMillisecond);
BENCHMARK(DistinctHeavyClasses)->Unit(benchmark::kMillisecond);
BENCHMARK(DistinctHeavyClassesWithFlags)->Unit(benchmark::kMillisecond);
BENCHMARK(DistinctUnicodeClasses)->Unit(benchmark::kMillisecond);
BENCHMARK(IdenticalHeavyPatterns)->Unit(benchmark::kMillisecond);
BENCHMARK(TooHeavyPattern)->Unit(benchmark::kMillisecond);
BENCHMARK(SixteenMiBOfOnePattern)->Unit(benchmark::kMillisecond);
BENCHMARK(UsualScript)->Unit(benchmark::kMillisecond);

}  // namespace
