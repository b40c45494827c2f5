// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/virtual_bus.h"

#include <algorithm>

namespace brevikon::board {

// Turns what arrives on the shared line into what the boards send back. Bytes pass through a line
// splitter, each line it yields is decoded once and offered to the boards whose current address
// matches, and their non-empty answers are merged into one string. Merging takes position 0 of
// each reply, then position 1, skipping replies already finished, so "AB" and "xyz" give "AxByz".
// State and change reports are gathered in the order the boards were created.
std::string Interleave(std::span<const std::string_view> replies) {
    std::string line;
    std::size_t longest = 0;
    for (std::string_view reply : replies) {
        line.reserve(line.size() + reply.size());
        longest = std::max(longest, reply.size());
    }
    for (std::size_t at = 0; at < longest; ++at)
        for (std::string_view reply : replies)
            if (at < reply.size()) line.push_back(reply[at]);
    return line;
}

VirtualBus::VirtualBus(std::span<const std::int32_t> addresses,
                       std::optional<TProtoVariant> proto) {
    boards_.reserve(addresses.size());
    for (std::int32_t address : addresses) {
        boards_.emplace_back(address, proto);
        // The board just added is already counted, so places run from 1. With a single address no
        // place is set at all.
        if (addresses.size() > 1) boards_.back().SetPlace(static_cast<int>(boards_.size()));
    }
}

std::string VirtualBus::HandleLine(std::string_view line) {
    // Read once for all: the work per line grows with the line and the
    // number of boards, never with their product.
    const DecodedFrame frame = DecodeFrame(line);
    // A line with no address in it matches no board, so nothing is sent back.
    if (!frame.address) return {};
    std::vector<std::string_view> replies;
    for (VirtualBoard& board : boards_)
        if (board.State().address == *frame.address)
            if (const std::string_view reply = ReplyWire(board.HandleFrame(frame)); !reply.empty())
                replies.push_back(reply);
    return Interleave(replies);
}

std::string VirtualBus::Feed(std::string_view bytes) {
    std::string replies;
    lines_.Feed(bytes, [&](std::string_view line) { replies += HandleLine(line); });
    return replies;
}

std::string VirtualBus::Describe() const {
    std::string out;
    for (const VirtualBoard& board : boards_) out += board.Describe();
    return out;
}

bool VirtualBus::HasChanges() const {
    return std::any_of(boards_.begin(), boards_.end(),
                       [](const VirtualBoard& board) { return board.HasChanges(); });
}

std::string VirtualBus::TakeChanges() {
    std::string out;
    // Boards without changes are skipped, so they add nothing to the text.
    for (VirtualBoard& board : boards_)
        if (board.HasChanges()) out += board.TakeChanges();
    return out;
}

void VirtualBus::ForgetChanges() {
    for (VirtualBoard& board : boards_) board.ForgetChanges();
}

}  // namespace brevikon::board
