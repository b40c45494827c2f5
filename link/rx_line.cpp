// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/rx_line.h"

namespace brevikon {

// Turns raw bytes into text for log lines and terminals, spelling control bytes as hex in
// brackets. AssembleRx keeps the unfinished line in the string its caller passes, so a line split
// over several batches is joined as long as the same string comes back each time; BracketControls
// keeps no state.
std::string RxLine;

void AssembleRx(std::string& rxLine, std::string_view bytes, std::vector<std::string>& completedLines) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p != end) {
        // Printable bytes (0x20..0xFF) go in as one run.
        const char* run = p;
        while (p != end && static_cast<unsigned char>(*p) >= 0x20) ++p;
        if (p != run) rxLine.append(run, static_cast<std::size_t>(p - run));
        if (p == end) break;

        const unsigned char c = static_cast<unsigned char>(*p++);
        // The two halves of the byte index the digits: 0x1B gives 1 and B, hence "[1B]".
        const char bracketed[4] = {'[', kHex[c >> 4], kHex[c & 0x0F], ']'};
        rxLine.append(bracketed, sizeof bracketed);
        if (c == 0x0D) {
            completedLines.push_back(std::move(rxLine));
            // A moved-from string has an unspecified value, so it is emptied before the next line
            // grows in it.
            rxLine.clear();
        }
    }
}

std::string BracketControls(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Unlike AssembleRx, this brackets 0x7F as well, as "[7F]".
        if (byte < 0x20 || byte == 0x7F) {
            const char bracketed[4] = {'[', kHex[byte >> 4], kHex[byte & 0x0F], ']'};
            out.append(bracketed, sizeof bracketed);
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace brevikon
