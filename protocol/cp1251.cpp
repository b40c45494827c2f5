// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/cp1251.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace brevikon {

namespace {

// Unicode code points of the bytes 0x80..0xFF. 0x98 has no character.
constexpr std::array<char16_t, 128> kHighHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};

// The table uses this value to mark the byte without a character, and the encoder refuses it, so
// U+FFFD in the input becomes '?' and not byte 0x98.
constexpr char32_t kReplacement = 0xFFFD;

// (code point, byte) pairs sorted by code point, for encoding.
consteval std::array<std::pair<char16_t, unsigned char>, 127> MakeEncodeTable() {
    // The size is the 128 upper bytes less the one marked kReplacement. It has to match the table:
    // a second marked byte would leave a zero pair that sorts to the front.
    std::array<std::pair<char16_t, unsigned char>, 127> table{};
    std::size_t n = 0;
    for (unsigned i = 0; i < 128; ++i) {
        if (kHighHalf[i] == kReplacement) continue;
        table[n++] = {kHighHalf[i], static_cast<unsigned char>(0x80 + i)};
    }
    // Pairs compare by code point first. The byte order will not do for a binary search: 0x80 maps
    // to 0x0402 but 0xA0 to 0x00A0.
    std::sort(table.begin(), table.end());
    return table;
}
constexpr auto kEncode = MakeEncodeTable();

// ASCII maps to itself, and other code points are looked up by binary search in kEncode. Whatever
// is not found there gives '?'.
char EncodeCodePoint(char32_t cp) {
    if (cp < 0x80) return static_cast<char>(cp);
    // The range is checked before the cast to 16 bits. Without it U+10410 would be cut to 0x0410
    // and come out as byte 0xC0.
    if (cp <= 0xFFFF && cp != kReplacement) {
        auto key = static_cast<char16_t>(cp);
        auto it = std::lower_bound(kEncode.begin(), kEncode.end(), key,
                                   [](const auto& entry, char16_t k) { return entry.first < k; });
        // lower_bound gives the first entry not below the key, which may be a larger code point or
        // the end, so both are ruled out before the byte is used.
        if (it != kEncode.end() && it->first == key) return static_cast<char>(it->second);
    }
    return '?';
}

// Two bytes are enough below 0x800: 0x0410 splits into 0x10 and 0x10 and is written as D0 90.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        // The table holds nothing beyond the Basic Multilingual Plane.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        // The middle six bits need the mask, since the shift leaves the top four in place. 0x20AC
        // gives E2 82 AC.
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

// The upper half is indexed from 0x80, so byte 0xC0 reads entry 64, which is 0x0410.
char32_t Cp1251ToUnicode(unsigned char byte) {
    return byte < 0x80 ? char32_t{byte} : char32_t{kHighHalf[byte - 0x80]};
}

std::string Cp1251ToUtf8(std::string_view bytes) {
    std::string out;
    // Two bytes a character is an estimate; characters such as 0x20AC take three, and the string
    // then grows by itself.
    out.reserve(bytes.size() * 2);
    for (char c : bytes) AppendUtf8(out, Cp1251ToUnicode(static_cast<unsigned char>(c)));
    return out;
}

// Each pass copies a run of printable ASCII, possibly empty, and then handles the one byte that
// ended it.
std::string Cp1251ToShown(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of printable ASCII go across as they are.
        std::size_t j = i;
        while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) >= 0x20 &&
               static_cast<unsigned char>(bytes[j]) < 0x7F)
            ++j;
        out.append(bytes.substr(i, j - i));
        // The run reached the end of the input, so there is no byte at j to read.
        if (j == bytes.size()) break;
        const auto byte = static_cast<unsigned char>(bytes[j]);
        // The position moves past the byte here, ahead of the branch, so that the continue below
        // cannot repeat it.
        i = j + 1;
        if (byte < 0x20 || byte == 0x7F || byte == 0x98) {
            // Byte 0x1B becomes "[1B]". The array has no terminating zero, hence the explicit
            // length in the append.
            const char bracketed[4] = {'[', kHex[byte >> 4], kHex[byte & 0x0F], ']'};
            out.append(bracketed, sizeof bracketed);
            continue;
        }
        AppendUtf8(out, Cp1251ToUnicode(byte));
    }
    return out;
}

// Each sequence, whole or broken, yields one byte, so the result is never longer than the input
// and the reserved size is enough.
std::string Utf8ToCp1251(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    const std::size_t n = utf8.size();
    auto byteAt = [&](std::size_t k) { return static_cast<unsigned char>(utf8[k]); };
    while (i < n) {
        unsigned char lead = byteAt(i);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // Length and the allowed range of the second byte exclude overlong
        // forms, surrogates and code points above U+10FFFF.
        int length = 0;
        // These bounds apply to the second byte only. After E0 it must be at least A0, because E0
        // 9F BF would spell U+07FF, which fits in two bytes.
        unsigned char lo = 0x80, hi = 0xBF;
        char32_t cp = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0F;
            if (lead == 0xE0) lo = 0xA0;
            if (lead == 0xED) hi = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07;
            if (lead == 0xF0) lo = 0x90;
            if (lead == 0xF4) hi = 0x8F;
        }
        ++i;
        // Stray continuation bytes and the leads C0, C1 and F5 to FF end up here. The position has
        // already moved on, so the loop advances.
        if (length == 0) {
            out.push_back('?');
            continue;
        }
        // A broken sequence becomes one '?' for its longest valid beginning.
        int taken = 1;
        // A byte that does not fit is left unread and is taken as the next lead: D0 41 gives "?A".
        for (; taken < length && i < n; ++taken, ++i) {
            unsigned char b = byteAt(i);
            if (taken == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
            cp = (cp << 6) | (b & 0x3F);
        }
        // A complete sequence may still give '?', when its character has no byte in the table.
        out.push_back(taken == length ? EncodeCodePoint(cp) : '?');
    }
    return out;
}

}  // namespace brevikon
