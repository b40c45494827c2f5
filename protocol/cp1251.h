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

// A line of Windows-1251 bytes as people are shown it, the same wherever it
// is printed (brevikon-cli, brevikon-board, the window's Copy and Save As):
// bytes below 0x20, 0x7F and 0x98 (which Windows-1251 leaves unassigned) as
// "[XX]", so nothing printed can steer a terminal and every byte reads back;
// the other bytes from 0x80 as their Windows-1251 characters in UTF-8.
std::string Cp1251ToShown(std::string_view bytes);

// The Unicode code point of one Windows-1251 byte (0xFFFD for 0x98).
char32_t Cp1251ToUnicode(unsigned char byte);

}  // namespace brevikon
