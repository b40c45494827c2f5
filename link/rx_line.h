// SPDX-License-Identifier: GPL-3.0-or-later
// Received bytes to log lines: printable bytes (0x20..0xFF, Windows-1251) as
// themselves, control bytes as "[%02X]", and a carriage return closes a line
// with "[0D]".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brevikon {

// The received part of the line not yet ended; program-wide, starts empty,
// kept across closing and reopening the port.
extern std::string RxLine;

// Appends `bytes` to `rxLine`; each carriage return moves the finished line
// (ending in "[0D]") to the end of `completedLines` and empties `rxLine`.
void AssembleRx(std::string& rxLine, std::string_view bytes, std::vector<std::string>& completedLines);

// `text` with every byte below 0x20, and 0x7F, as "[%02X]": how the
// companion programs show any line on a terminal, so that no byte of it
// moves the cursor, rings or starts an escape sequence.
std::string BracketControls(std::string_view text);

}  // namespace brevikon
