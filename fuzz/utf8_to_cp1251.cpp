// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as UTF-8 to Windows-1251, against a reference built from the
// WHATWG UTF-8 decoder (one replacement per maximal ill-formed subpart) and
// the inverse of Cp1251ToUnicode: every character Windows-1251 has becomes
// its byte, any other character and every broken piece one '?'.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/cp1251.h"

namespace {

constexpr char32_t kError = 0xFFFFFFFF;

char Encode(char32_t cp) {
    static const auto table = [] {
        std::array<std::pair<char32_t, unsigned char>, 256> t{};
        for (int b = 0; b < 256; ++b) t[b] = {brevikon::Cp1251ToUnicode(static_cast<unsigned char>(b)), b};
        return t;
    }();
    if (cp == kError || cp == 0xFFFD) return '?';
    for (const auto& [u, b] : table)
        if (u == cp) return static_cast<char>(b);
    return '?';
}

std::string Reference(std::string_view in) {
    std::string out;
    int needed = 0, seen = 0;
    char32_t cp = 0;
    unsigned lower = 0x80, upper = 0xBF;
    for (std::size_t i = 0; i < in.size();) {
        const unsigned b = static_cast<unsigned char>(in[i]);
        if (needed == 0) {
            ++i;
            if (b <= 0x7F) {
                out += static_cast<char>(b);
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1, cp = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                if (b == 0xE0) lower = 0xA0;
                if (b == 0xED) upper = 0x9F;
                needed = 2, cp = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                if (b == 0xF0) lower = 0x90;
                if (b == 0xF4) upper = 0x8F;
                needed = 3, cp = b & 0x07;
            } else {
                out += Encode(kError);
            }
            continue;
        }
        if (b < lower || b > upper) {
            // The byte is read again as the start of what follows.
            needed = seen = 0, cp = 0, lower = 0x80, upper = 0xBF;
            out += Encode(kError);
            continue;
        }
        ++i;
        lower = 0x80, upper = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        if (++seen == needed) {
            out += Encode(cp);
            needed = seen = 0, cp = 0;
        }
    }
    if (needed != 0) out += Encode(kError);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view utf8(reinterpret_cast<const char*>(data), size);
    if (brevikon::Utf8ToCp1251(utf8) != Reference(utf8)) std::abort();
    return 0;
}
