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

}  // namespace
}  // namespace brevikon::board
