// SPDX-License-Identifier: GPL-3.0-or-later
// A strict UTF-8 reader for the fuzz targets' own checks, written apart
// from the code under test.
#pragma once

#include <string_view>
#include <vector>

namespace brevikon::fuzz {

// The characters of `s`, or false if it is not well-formed UTF-8 (shortest
// forms only, no surrogates, nothing above U+10FFFF).
inline bool DecodeUtf8(std::string_view s, std::vector<char32_t>& out) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char lead = b(i);
        int length;
        char32_t cp;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, cp = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, cp = lead & 0x07;
        } else {
            return false;
        }
        if (i + static_cast<std::size_t>(length) > s.size()) return false;
        for (int k = 1; k < length; ++k) {
            if ((b(i + k) & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b(i + k) & 0x3F);
        }
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        out.push_back(cp);
        i += static_cast<std::size_t>(length);
    }
    return true;
}

}  // namespace brevikon::fuzz
