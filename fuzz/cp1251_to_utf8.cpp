// SPDX-License-Identifier: GPL-3.0-or-later
// Windows-1251 bytes to UTF-8: always well-formed UTF-8, one character per
// byte, and back to the same bytes (the unassigned 0x98 comes back as '?').
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/utf8_decode.h"
#include "protocol/cp1251.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string utf8 = brevikon::Cp1251ToUtf8(bytes);
    std::vector<char32_t> chars;
    if (!brevikon::fuzz::DecodeUtf8(utf8, chars) || chars.size() != bytes.size()) std::abort();
    for (std::size_t k = 0; k < bytes.size(); ++k)
        if (chars[k] != brevikon::Cp1251ToUnicode(static_cast<unsigned char>(bytes[k]))) std::abort();

    std::string want(bytes);
    for (char& c : want)
        if (static_cast<unsigned char>(c) == 0x98) c = '?';
    if (brevikon::Utf8ToCp1251(utf8) != want) std::abort();
    return 0;
}
