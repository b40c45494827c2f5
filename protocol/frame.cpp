// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/frame.h"

namespace brevikon {

TProtoVariant CurrentProto = pvNone;

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Exactly `width` uppercase hexadecimal digits of `value`, zeros on the left.
void AppendHex(std::string& out, std::uint32_t value, int width) {
    for (int shift = 4 * (width - 1); shift >= 0; shift -= 4)
        out.push_back(kHexDigits[(value >> shift) & 0xFu]);
}

}  // namespace

std::uint16_t ChecksumStep(std::uint16_t acc, std::uint8_t byte, TProtoVariant proto) {
    switch (proto) {
        case pvCs8:
            return static_cast<std::uint16_t>((acc + byte) & 0xFFu);
        case pvCrc16:
            return Crc16Step(acc, byte);
        default:
            return acc;
    }
}

std::string BracketedHex(std::uint8_t byte) {
    std::string out = "[";
    AppendHex(out, byte, 2);
    out.push_back(']');
    return out;
}

Frame CompleteFrame(std::string_view body, TProtoVariant proto) {
    std::string frame(body);
    if (proto == pvCs8 || proto == pvCrc16) {
        frame.push_back('*');
        // The sum and the CRC both cover the ':' at the start and the '*' just added.
        std::uint16_t acc = proto == pvCs8 ? 0x0000 : 0xFFFF;
        for (char c : frame) acc = ChecksumStep(acc, static_cast<std::uint8_t>(c), proto);
        AppendHex(frame, acc, proto == pvCs8 ? 2 : 4);
    }
    Frame out;
    out.logLine = frame + BracketedHex(0x0D);
    out.wire = std::move(frame);
    out.wire.push_back('\r');
    return out;
}

}  // namespace brevikon
