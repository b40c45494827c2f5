// SPDX-License-Identifier: GPL-3.0-or-later
// The platform-neutral part of the port layer: the exception, the setup
// dialog's item texts and the flow-control choice.
#include "link/serial_port.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace brevikon {

// Holds the parts of the port layer that need no device: the failure exception, two orders for
// port names, the setup dialog's lists, and the translation between flow-control switches and the
// dialog's choice. The lists follow their enumerations, so an enumerator's number is the index of
// its text and, for baud rates, of its speed. Reordering one side without the other would silently
// pair wrong values.
EComPort::EComPort(std::string_view text, int osError, std::int64_t sent)
    : std::runtime_error(std::string(text) + " (win error code: " + std::to_string(osError) + ")"),
      text_(text),
      code_(osError),
      sent_(sent) {}

bool PortNameLess(std::string_view a, std::string_view b) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Digits count as a number only where both names have them at the same point. COM2 against
        // COM10 gives the runs "2" and "10", and the shorter one sorts first; a digit against a
        // letter is compared as plain characters below.
        if (digit(a[i]) && digit(b[j])) {
            // Numbers of any length: without leading zeros, the longer is
            // the larger, else the digits decide.
            std::size_t ei = i, ej = j;
            while (ei < a.size() && digit(a[ei])) ++ei;
            while (ej < b.size() && digit(b[ej])) ++ej;
            std::string_view x = a.substr(i, ei - i), y = b.substr(j, ej - j);
            // For a run of zeros find_first_not_of gives npos, which min cuts to the run's length.
            // The view becomes empty, so "0" equals "00" and is less than "1".
            x.remove_prefix(std::min(x.find_first_not_of('0'), x.size()));
            y.remove_prefix(std::min(y.find_first_not_of('0'), y.size()));
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
            // Equal numbers may be written at different lengths, such as "007" and "7", so each
            // index skips its own run.
            i = ei;
            j = ej;
            continue;
        }
        // tolower is undefined for negative values other than EOF, hence the cast for bytes above
        // 0x7F.
        const int p = std::tolower(static_cast<unsigned char>(a[i]));
        const int q = std::tolower(static_cast<unsigned char>(b[j]));
        if (p != q) return p < q;
        ++i;
        ++j;
    }
    // Exactly one name has ended, and it sorts first: if b still has characters, a was the one
    // that ran out.
    if ((i < a.size()) != (j < b.size())) return j < b.size();
    // Names alike but for case or leading zeros keep one order too.
    return a < b;
}

bool PortNameTextLess(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (lower(a[i]) != lower(b[i])) return lower(a[i]) < lower(b[i]);
    // Names alike but for case keep one order between them.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

namespace {

struct RateEntry {
    std::string_view text;
    int bitsPerSecond;  // 0 for "Custom"
};

constexpr RateEntry kRates[] = {
    {"Custom", 0},     {"110", 110},       {"300", 300},       {"600", 600},
    {"1200", 1200},    {"2400", 2400},     {"4800", 4800},     {"9600", 9600},
    {"14400", 14400},  {"19200", 19200},   {"38400", 38400},   {"56000", 56000},
    {"57600", 57600},  {"115200", 115200}, {"128000", 128000}, {"256000", 256000},
};
// br256000 is 15, so the table must hold 16 entries, and a rate added to the table alone stops the
// build. The order of the entries is not checked.
static_assert(std::size(kRates) == br256000 + 1);

}  // namespace

const std::vector<std::string_view>& BaudRateItems() {
    // Built on the first call and kept for the rest of the program; the texts are literals, so
    // views copied from the list stay valid.
    static const std::vector<std::string_view> items = [] {
        std::vector<std::string_view> v;
        for (const RateEntry& r : kRates) v.push_back(r.text);
        return v;
    }();
    return items;
}

const std::vector<std::string_view>& DataBitsItems() {
    static const std::vector<std::string_view> items{"5", "6", "7", "8"};
    return items;
}

const std::vector<std::string_view>& StopBitsItems() {
    static const std::vector<std::string_view> items{"1", "1.5", "2"};
    return items;
}

const std::vector<std::string_view>& ParityItems() {
    static const std::vector<std::string_view> items{"None", "Odd", "Even", "Mark", "Space"};
    return items;
}

const std::vector<std::string_view>& FlowControlItems() {
    static const std::vector<std::string_view> items{"Hardware", "Software", "None", "Custom"};
    return items;
}

std::string_view BaudRateToStr(TBaudRate rate) {
    // The enumeration rests on int, so a cast number can lie outside the table; it gets an empty
    // text instead of an out-of-range read.
    if (rate < brCustom || rate > br256000) return {};
    return kRates[rate].text;
}

// The text must match exactly, without blanks or leading zeros; `rate` is written only on a match.
bool StrToBaudRate(std::string_view text, TBaudRate& rate) {
    for (int i = brCustom; i <= br256000; ++i) {
        if (kRates[i].text == text) {
            rate = static_cast<TBaudRate>(i);
            return true;
        }
    }
    return false;
}

int BaudRateValue(TBaudRate rate, int customRate) {
    // Custom is answered first because its table entry holds 0, the same result an out-of-range
    // rate gets.
    if (rate == brCustom) return customRate;
    if (rate < brCustom || rate > br256000) return 0;
    return kRates[rate].bitsPerSecond;
}

// DTR and DSR have no say here. XON/XOFF in one direction only, or an RTS mode of rtsEnable or
// rtsToggle, fits none of the named choices and shows as Custom.
TFlowControl FlowChoice(const TComFlowControl& f) {
    const bool xonXoffOff = !f.XonXoffOut && !f.XonXoffIn;
    const bool xonXoffOn = f.XonXoffOut && f.XonXoffIn;
    if (f.ControlRTS == rtsHandshake && f.OutCTSFlow && xonXoffOff) return fcHardware;
    if (f.ControlRTS == rtsDisable && !f.OutCTSFlow && xonXoffOn) return fcSoftware;
    if (f.ControlRTS == rtsDisable && !f.OutCTSFlow && xonXoffOff) return fcNone;
    return fcCustom;
}

// Each named choice sets all four switches that FlowChoice reads, so it reads back as the same
// choice.
void ApplyFlowChoice(TComFlowControl& f, TFlowControl choice) {
    switch (choice) {
    case fcHardware:
        f.ControlRTS = rtsHandshake;
        f.OutCTSFlow = true;
        f.XonXoffOut = f.XonXoffIn = false;
        break;
    case fcSoftware:
        f.ControlRTS = rtsDisable;
        f.OutCTSFlow = false;
        f.XonXoffOut = f.XonXoffIn = true;
        break;
    case fcNone:
        f.ControlRTS = rtsDisable;
        f.OutCTSFlow = false;
        f.XonXoffOut = f.XonXoffIn = false;
        break;
    // Custom stands for no particular switches, so after it FlowChoice may still report Hardware
    // if those were set before.
    case fcCustom:
        break;
    }
}

}  // namespace brevikon
