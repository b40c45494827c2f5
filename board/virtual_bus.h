// SPDX-License-Identifier: GPL-3.0-or-later
// Several virtual boards on one pair of wires: every board hears every line
// and answers only what is addressed to it. Boards that answer the same
// frame transmit at once, and their replies reach the line byte by byte in
// turn, as two transmitters on one pair garble each other. No I/O here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/virtual_board.h"

namespace brevikon::board {

// Replies sent at the same moment as the line carries them: one byte of
// each in turn, in the order given, until all are out. One reply stands as
// it is.
std::string Interleave(std::span<const std::string_view> replies);

class VirtualBus {
  public:
    // One board per address, in this order; an address given twice is two
    // boards at one address. A single board is named as a board alone is.
    VirtualBus(std::span<const std::int32_t> addresses, std::optional<TProtoVariant> proto);

    // Bytes as they come off the line; returns what the boards put on it.
    std::string Feed(std::string_view bytes);
    // One line, the bytes before its carriage return: the replies of every
    // board it is for, interleaved when there are several.
    std::string HandleLine(std::string_view line);

    std::size_t Size() const { return boards_.size(); }
    const VirtualBoard& Board(std::size_t i) const { return boards_[i]; }

    // The boards' states and changes, board by board, each under its own
    // board line (see VirtualBoard).
    std::string Describe() const;
    bool HasChanges() const;
    std::string TakeChanges();
    void ForgetChanges();

  private:
    std::vector<VirtualBoard> boards_;
    LineSplitter lines_;
};

}  // namespace brevikon::board
