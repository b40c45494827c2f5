// SPDX-License-Identifier: GPL-3.0-or-later
// The receive examples: bytes that arrive one row after another, the lines
// they complete and what stays pending.
#pragma once

#include <string>
#include <vector>

namespace brevikon::test {

struct RxExample {
    std::string name;
    std::string before;                 // pending text at the start
    std::vector<std::string> received;  // one entry per row of bytes
    std::vector<std::string> lines;
    std::string after;
};

inline const std::vector<RxExample> kRxExamples = {
    {"OK", "", {"\x4F\x4B\x0D"}, {"OK[0D]"}, ""},
    {"OK CR LF", "", {std::string("\x4F\x4B\x0D\x0A")}, {"OK[0D]"}, "[0A]"},
    {"line feed opens the next line", "", {"\x4F\x4B\x0D\x0A", "\x45\x52\x52\x0D"}, {"OK[0D]", "[0A]ERR[0D]"}, ""},
    {"lone CR", "", {"\x0D"}, {"[0D]"}, ""},
    {"two CRs", "", {"\x0D\x0D"}, {"[0D]", "[0D]"}, ""},
    {"control bytes", "", {std::string("\x41\x09\x42\x00\x43\x1B\x0D", 7)}, {"A[09]B[00]C[1B][0D]"}, ""},
    {"literal brackets", "", {"\x5B\x30\x44\x5D\x0D"}, {"[0D][0D]"}, ""},
    {"space and tilde", "", {"\x20\x31\x7E\x0D"}, {" 1~[0D]"}, ""},
    {"Windows-1251 letters", "", {"\xC0\xC1\x0D"}, {"\xC0\xC1[0D]"}, ""},
    {"no CR", "", {"\x31\x32\x33"}, {}, "123"},
    {"line split over events", "", {"\x31\x32\x33", "\x34\x0D"}, {"1234[0D]"}, ""},
    {"pending text opens the next line", "AB", {"\x43\x0D"}, {"ABC[0D]"}, ""},
    {"0x1F, 0x20, 0x7F, 0x80, 0x98, 0xFF", "", {"\x1F\x20\x7F\x80\x98\xFF\x0D"}, {"[1F] \x7F\x80\x98\xFF[0D]"}, ""},
};

}  // namespace brevikon::test
