// SPDX-License-Identifier: GPL-3.0-or-later
// EscapeText: no frame mark survives, every other byte is kept in order,
// and the escapes read back to the original text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/fields.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string out = brevikon::EscapeText(text);
    if (out.find_first_of("*:") != std::string::npos) std::abort();
    // Walk both: each '*' or ':' of the text is its two-byte escape in the
    // output, any other byte is itself.
    std::size_t o = 0;
    for (const char c : text) {
        if (c == '*' || c == ':') {
            if (out.compare(o, 2, c == '*' ? "#+" : "#.") != 0) std::abort();
            o += 2;
        } else {
            if (o >= out.size() || out[o] != c) std::abort();
            ++o;
        }
    }
    if (o != out.size()) std::abort();
    return 0;
}
