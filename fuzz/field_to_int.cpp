// SPDX-License-Identifier: GPL-3.0-or-later
// FieldToInt against a plain reading of the same rule: blanks, one sign,
// digits, modulo 2^32. Also: the value's own decimal text reads back as it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/fields.h"

namespace {

std::int32_t Reference(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\v' || s[i] == '\f' || s[i] == '\r'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    std::uint64_t value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) value = (value * 10 + static_cast<unsigned>(s[i] - '0')) % 4294967296u;
    if (negative) value = (4294967296u - value) % 4294967296u;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::int32_t got = brevikon::FieldToInt(text);
    if (got != Reference(text)) std::abort();
    if (brevikon::FieldToInt(std::to_string(got)) != got) std::abort();
    return 0;
}
