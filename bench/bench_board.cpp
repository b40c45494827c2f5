// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual board's work for one frame, on an empty board and on one that
// already holds many texts: the cost must not grow with what is stored.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "board/virtual_board.h"
#include "board/virtual_bus.h"
#include "protocol/commands.h"

namespace brevikon::board {
namespace {

// A board holding `texts` RSTR variables of 32 bytes each.
VirtualBoard StockedBoard(std::int64_t texts) {
    VirtualBoard board(15, std::nullopt);
    std::string frames;
    for (std::int64_t i = 0; i < texts; ++i)
        frames += ":0Frs" + std::to_string(i) + "=1," + std::string(32, 'a' + i % 26) + "\r";
    board.Feed(frames);
    board.ForgetChanges();
    return board;
}

// One frame after another on a board holding state.range(0) texts, each
// frame changing what the one before set, and what changed taken as the
// program takes it to print.
void FramesInTurn(benchmark::State& state, const std::string (&frames)[2]) {
    VirtualBoard board = StockedBoard(state.range(0));
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(board.Feed(frames[k ^= 1]));
        benchmark::DoNotOptimize(board.TakeChanges());
    }
}

// A frame that changes a number, as a script setting values sends it.
void BM_FrameThatChangesANumber(benchmark::State& state) {
    static const std::string frames[2] = {":0Frn3=42\r", ":0Frn3=43\r"};
    FramesInTurn(state, frames);
}
BENCHMARK(BM_FrameThatChangesANumber)->Arg(0)->Arg(10000);

void BM_FrameThatChangesAText(benchmark::State& state) {
    static const std::string frames[2] = {":0Frs7=1,Hello\r", ":0Frs7=1,World\r"};
    FramesInTurn(state, frames);
}
BENCHMARK(BM_FrameThatChangesAText)->Arg(0)->Arg(10000);

// A probe on a bus of state.range(0) boards, one frame per address in turn:
// the frame is read once, whatever the number of boards.
void BM_ProbeOnABus(benchmark::State& state) {
    std::vector<std::int32_t> addresses;
    for (std::int32_t a = 0; a < state.range(0); ++a) addresses.push_back(a);
    VirtualBus bus(addresses, std::nullopt);
    std::vector<std::string> probes;
    for (std::int32_t a = 0; a < 256; ++a)
        probes.push_back(CompleteFrame(IndexBody(Command::RNG, a, 0), pvCs8).wire);
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bus.Feed(probes[k]));
        k = (k + 1) % probes.size();
    }
}
BENCHMARK(BM_ProbeOnABus)->Arg(1)->Arg(8)->Arg(256)->Arg(4096);

}  // namespace
}  // namespace brevikon::board
