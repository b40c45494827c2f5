// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual board's work for one frame, on an empty board and on one that
// already holds many texts: the cost must not grow with what is stored.
#include <benchmark/benchmark.h>

#include <string>

#include "board/virtual_board.h"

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

// One frame that changes a number, as a script setting values sends it.
void BM_FrameThatChangesANumber(benchmark::State& state) {
    VirtualBoard board = StockedBoard(state.range(0));
    const std::string frames[] = {":0Frn3=42\r", ":0Frn3=43\r"};
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(board.Feed(frames[k ^= 1]));
        benchmark::DoNotOptimize(board.TakeChanges());
    }
}
BENCHMARK(BM_FrameThatChangesANumber)->Arg(0)->Arg(10000);

// One frame that changes a text.
void BM_FrameThatChangesAText(benchmark::State& state) {
    VirtualBoard board = StockedBoard(state.range(0));
    const std::string frames[] = {":0Frs7=1,Hello\r", ":0Frs7=1,World\r"};
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(board.Feed(frames[k ^= 1]));
        benchmark::DoNotOptimize(board.TakeChanges());
    }
}
BENCHMARK(BM_FrameThatChangesAText)->Arg(0)->Arg(10000);

}  // namespace
}  // namespace brevikon::board
