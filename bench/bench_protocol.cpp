// SPDX-License-Identifier: GPL-3.0-or-later
// Frame completion and checksums: the work of one button press, and the
// checksum loops on long frames.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "protocol/commands.h"
#include "protocol/cp1251.h"
#include "protocol/frame.h"

namespace brevikon {
namespace {

// The variant reaches the benchmark as an integer through Arg and is cast back here. The body is
// built before the loop, so only CompleteFrame is timed.
void BM_CompleteFrame(benchmark::State& state) {
    const auto proto = static_cast<TProtoVariant>(state.range(0));
    const std::string body = ":0Frn3=42";
    for (auto _ : state) benchmark::DoNotOptimize(CompleteFrame(body, proto));
}
BENCHMARK(BM_CompleteFrame)->Arg(pvNone)->Arg(pvCs8)->Arg(pvCrc16);

// A long text frame: the checksum loop dominates.
void BM_CompleteLongFrame(benchmark::State& state) {
    const auto proto = static_cast<TProtoVariant>(state.range(0));
    // The prefix is 9 bytes, so with range(1) at 4096 the body is 4105 bytes.
    const std::string body =
        ":0Frs0=0," + std::string(static_cast<std::size_t>(state.range(1)), '\xC0');
    for (auto _ : state) benchmark::DoNotOptimize(CompleteFrame(body, proto));
    // Throughput counts body bytes only, not what CompleteFrame adds to them.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_CompleteLongFrame)->Args({pvCs8, 4096})->Args({pvCrc16, 4096});

void BM_Crc16(benchmark::State& state) {
    const std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        // Restarts in each iteration, so that every pass computes the same checksum over the same
        // data.
        std::uint16_t crc = 0xFFFF;
        for (std::uint8_t b : data) crc = Crc16Step(crc, b);
        // Uses the final value; otherwise the compiler could drop an inlined loop whose result
        // nobody reads.
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// 9 bytes is the length of the short body ":0Frn3=42" above.
BENCHMARK(BM_Crc16)->Arg(9)->Arg(4096);

// The whole press: boxes read, body formatted, frame completed.
void BM_TextCommandPress(benchmark::State& state) {
    // Converted to CP1251 once, outside the timed loop, so the press excludes that conversion.
    const std::vector<std::string> fields = {"2", "1", Utf8ToCp1251("Привет, T=12:30*5")};
    for (auto _ : state) {
        const std::string body = BodyFromTexts(Command::RSTR, "15", fields, CommandContext{});
        benchmark::DoNotOptimize(CompleteFrame(body, pvCrc16));
    }
}
BENCHMARK(BM_TextCommandPress);

void BM_Cp1251ToUtf8(benchmark::State& state) {
    // "[0D]" is ASCII, the same bytes in both encodings, so it can be appended after the
    // conversion.
    const std::string line = Utf8ToCp1251("Ответ табло: OK, яркость 50") + "[0D]";
    for (auto _ : state) benchmark::DoNotOptimize(Cp1251ToUtf8(line));
}
BENCHMARK(BM_Cp1251ToUtf8);

}  // namespace
}  // namespace brevikon
