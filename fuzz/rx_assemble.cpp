// SPDX-License-Identifier: GPL-3.0-or-later
// The receive line assembler against a plain byte-at-a-time one: the same
// lines and the same unfinished rest, however the bytes are split into
// batches and whatever the line held before.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "link/rx_line.h"

namespace {

void Plain(std::string& line, unsigned char c, std::vector<std::string>& lines) {
    if (c >= 0x20) {
        line += static_cast<char>(c);
        return;
    }
    char bracketed[5];
    std::snprintf(bracketed, sizeof bracketed, "[%02X]", c);
    line += bracketed;
    if (c == 0x0D) {
        lines.push_back(line);
        line.clear();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string start = in.ConsumeRandomLengthString(32);
    std::string line = start;
    std::string plainLine = start;
    std::vector<std::string> lines, plainLines;
    while (in.remaining_bytes() > 0) {
        const std::size_t cut = in.ConsumeIntegralInRange<std::size_t>(0, 64);
        const std::string batch = in.ConsumeBytesAsString(cut);
        brevikon::AssembleRx(line, batch, lines);
        for (const char c : batch) Plain(plainLine, static_cast<unsigned char>(c), plainLines);
        if (lines != plainLines || line != plainLine) std::abort();
    }
    return 0;
}
