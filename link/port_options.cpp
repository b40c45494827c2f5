// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/port_options.h"

#include "link/rs485.h"

namespace brevikon {

// Turns the command-line text for baud rate and RS-485 mode into port values by way of the port
// code's own tables and parsers, and supplies the pieces of text that messages about options need.
std::optional<TBaudRate> BaudRateOption(std::string_view text) {
    TBaudRate rate = br9600;
    if (text == "Custom" || !StrToBaudRate(text, rate)) return std::nullopt;
    return rate;
}

std::string BaudRateChoices() {
    std::string list;
    for (std::string_view item : BaudRateItems())
        if (item != "Custom") list += (list.empty() ? "" : ", ") + std::string(item);
    return list;
}

// When only Rs485Limits objects, `out` already holds the new settings; a parse error leaves it
// untouched.
std::optional<std::string> Rs485Option(std::string_view text, Rs485Settings& out) {
    if (auto wrong = ParseRs485Settings(text, out)) return wrong;
    return TComPort::Rs485Limits(out);
}

std::string QuoteOption(std::string_view text) {
    std::string out = "\"";
    // Without the cast, a byte such as 0xD0 would be negative where char is signed, count as below
    // 0x20 and come out as '?'.
    for (char c : text) out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
    return out + "\"";
}

}  // namespace brevikon
