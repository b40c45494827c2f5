// Any bytes as UTF-8 to Windows-1251: never longer than the input; on
// well-formed input one byte per character, the character itself where
// Windows-1251 has it, '?' where it has not.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/utf8_decode.h"
#include "protocol/cp1251.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view utf8(reinterpret_cast<const char*>(data), size);
    const std::string out = brevikon::Utf8ToCp1251(utf8);
    if (out.size() > utf8.size()) std::abort();
    std::vector<char32_t> chars;
    if (!brevikon::fuzz::DecodeUtf8(utf8, chars)) {
        // Malformed: each broken piece becomes one '?', so only the
        // length bound holds.
        return 0;
    }
    if (out.size() != chars.size()) std::abort();
    for (std::size_t k = 0; k < chars.size(); ++k) {
        const unsigned char byte = static_cast<unsigned char>(out[k]);
        if (byte == '?' && chars[k] != U'?') {
            // Only a character Windows-1251 lacks becomes '?'.
            for (int c = 0x80; c < 0x100; ++c)
                if (brevikon::Cp1251ToUnicode(static_cast<unsigned char>(c)) == chars[k] && chars[k] != 0xFFFD) std::abort();
            if (chars[k] < 0x80) std::abort();
        } else if (brevikon::Cp1251ToUnicode(byte) != chars[k]) {
            std::abort();
        }
    }
    return 0;
}
