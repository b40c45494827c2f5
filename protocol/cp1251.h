// SPDX-License-Identifier: GPL-3.0-or-later
// Windows-1251, the board's character set: the bytes of a frame and of a
// received line are Windows-1251; people see and type Unicode.
#pragma once

#include <string>
#include <string_view>

namespace brevikon {

// UTF-8 text to Windows-1251 bytes. A character Windows-1251 lacks (and any
// malformed UTF-8 sequence) becomes '?'.
std::string Utf8ToCp1251(std::string_view utf8);

// Windows-1251 bytes to UTF-8. The one unassigned code, 0x98, is shown as
// U+FFFD.
std::string Cp1251ToUtf8(std::string_view bytes);

// The Unicode code point of one Windows-1251 byte (0xFFFD for 0x98).
char32_t Cp1251ToUnicode(unsigned char byte);

}  // namespace brevikon
