// SPDX-License-Identifier: GPL-3.0-or-later
// Protocol variant, checksums and the completion of a command frame.
//
// A frame is a string of single bytes: ':' + address + command (the body),
// an optional checksum trailer, and a carriage return on the wire.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace brevikon {

// Equals the index of the protocol selector's current item; -1 when no item is
// current. Values other than pvCs8 and pvCrc16 give frames without a trailer.
using TProtoVariant = std::int32_t;
inline constexpr TProtoVariant pvNone = 0;
inline constexpr TProtoVariant pvCs8 = 1;
inline constexpr TProtoVariant pvNoCs = 2;
inline constexpr TProtoVariant pvCrc16 = 3;

// The variant every command is sent under. 0 until the window first shows;
// written only by the protocol selector's change handler.
extern TProtoVariant CurrentProto;

// Reflected CRC-16 table of the polynomial 0x8005 (reversed 0xA001).
consteval std::array<std::uint16_t, 256> MakeCrc16Table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t v = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) v = (v & 1u) ? static_cast<std::uint16_t>((v >> 1) ^ 0xA001u) : static_cast<std::uint16_t>(v >> 1);
        table[i] = v;
    }
    return table;
}
inline constexpr std::array<std::uint16_t, 256> Crc16Table = MakeCrc16Table();

// One table step of CRC-16/MODBUS.
constexpr std::uint16_t Crc16Step(std::uint16_t crc, std::uint8_t byte) {
    return static_cast<std::uint16_t>((crc >> 8) ^ Crc16Table[(crc ^ byte) & 0xFFu]);
}

// One step of the checksum that `proto` selects: 8-bit sum under pvCs8,
// CRC-16 under pvCrc16, no change otherwise. The default reads CurrentProto
// afresh at every call.
std::uint16_t ChecksumStep(std::uint16_t acc, std::uint8_t byte, TProtoVariant proto = CurrentProto);

// "[%02X]": how the carriage return closes a log line and how received
// control bytes are shown.
std::string BracketedHex(std::uint8_t byte);

// A completed frame: the line for the command log (frame + "[0D]") and the
// exact bytes for the wire (frame + 0x0D).
struct Frame {
    std::string logLine;
    std::string wire;
};

// Appends the trailer that `proto` asks for to `body` and forms the log line
// and the wire text. The checksum runs over every byte from the ':' up to and
// including the '*' of the trailer.
Frame CompleteFrame(std::string_view body, TProtoVariant proto = CurrentProto);

}  // namespace brevikon
