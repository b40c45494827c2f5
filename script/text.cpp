// SPDX-License-Identifier: GPL-3.0-or-later
#include "script/text.h"

#include <cstdio>

#include "protocol/cp1251.h"

namespace brevikon::script {

namespace {

bool Continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at the start of `text`, 0 if
// it is not one (overlong forms, surrogates and values above U+10FFFF are not).
std::size_t SequenceLength(std::string_view text) {
    if (text.empty()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(0);
    if (c < 0x80) return 1;
    std::size_t len = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    // C0 and C1 are left out, as they could only begin overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        // After E0, a second byte below A0 would give a value under U+0800, which two bytes can
        // hold; after ED, one above 9F would give a surrogate.
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        // F0 needs 90 or more to reach U+10000, and F4 8F or less to stay within U+10FFFF.
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The size is tested first, so that a sequence cut off by the end of the text is rejected
    // before its second byte is read.
    if (text.size() < len || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < len; ++i)
        if (!Continuation(byte(i))) return 0;
    return len;
}

// C0 and C1 control characters and DEL would break or garble the line.
bool Control(std::string_view sequence) {
    // The sequence must not be empty; Shown calls this only after SequenceLength has given a
    // length above 0.
    const auto c = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) return c < 0x20 || c == 0x7F;
    // U+0080 to U+009F are C2 80 to C2 9F; from C2 A0 on, the characters are printable or spaces.
    return c == 0xC2 && static_cast<unsigned char>(sequence[1]) < 0xA0;
}

void AppendHex(std::string& out, unsigned char byte) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", byte);
    out += buf;
}

std::string Shown(std::string_view text, std::size_t maxChars) {
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++chars) {
        // Tested only while text remains, so a text of exactly maxChars characters gets no "…". An
        // escaped character or a stray byte counts as one: "a\nbc" cut at 2 gives a\x0A….
        if (chars == maxChars) {
            out += "…";
            break;
        }
        const std::size_t len = SequenceLength(text.substr(i));
        if (len == 0 || Control(text.substr(i, len))) {
            // A malformed byte is escaped alone and decoding resumes at the next one; a C1 control
            // is escaped whole, U+0085 as \xC2\x85.
            for (std::size_t k = 0; k < (len == 0 ? 1 : len); ++k)
                AppendHex(out, static_cast<unsigned char>(text[i + k]));
            i += len == 0 ? 1 : len;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view text) {
    return SequenceLength(text);
}

bool IsUtf8(std::string_view text) {
    return !FirstNonUtf8(text);
}

std::optional<std::size_t> FirstNonUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = SequenceLength(text.substr(i));
        if (len == 0) return i;
        i += len;
    }
    return std::nullopt;
}

char32_t FirstCodePoint(std::string_view utf8) {
    if (utf8.empty()) return 0;
    const std::size_t len = SequenceLength(utf8);
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
    if (len <= 1) return byte(0);
    // The shift leaves the lead byte's payload bits: for D0 96, 0x7F >> 2 is 0x1F, which gives
    // 0x10, and the loop makes 0x10 << 6 | 0x16 = U+0416.
    char32_t c = byte(0) & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (byte(i) & 0x3F);
    return c;
}

std::optional<char32_t> FirstNotInCp1251(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t len = SequenceLength(utf8.substr(i));
        // ASCII is Windows-1251's own; a '?' from the conversion of anything
        // longer is a character it lacks.
        if (len > 1 && Utf8ToCp1251(utf8.substr(i, len)) == "?")
            return FirstCodePoint(utf8.substr(i, len));
        // A malformed byte is stepped over singly, so the loop moves on even where the length is
        // 0.
        i += len == 0 ? 1 : len;
    }
    return std::nullopt;
}

std::string CodePointName(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
}

std::string QuoteArg(std::string_view text, std::size_t maxChars) {
    return "\"" + Shown(text, maxChars) + "\"";
}

std::string OneLine(std::string_view text) {
    return Shown(text, std::string_view::npos);
}

std::string JsonString(std::string_view utf8) {
    std::string out = "\"";
    // Going byte by byte is enough, since every byte of a longer UTF-8 sequence is 0x80 or above
    // and is copied unchanged; malformed input is copied too.
    for (char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", byte);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace brevikon::script
