// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/rs485.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "link/port_options.h"

namespace brevikon {

namespace {

// Reads RS-485 option text into a settings value, writes such a value back as text, and tells
// whether an RTS that merely toggles with sending can express it. Parsing fills a local copy item
// by item and hands it over only once the whole text and the pair of RTS levels have passed.
// Problems travel back as message text, so an empty optional means success.
constexpr std::string_view kNames =
    "rts-on-send=0|1, rts-after-send=0|1, delay-before=MS, delay-after=MS, rx-during-tx[=0|1]";

// from_chars stops at the first character that is no digit, so the end check is what turns down
// "5ms"; a value too large for int fails through `ec`. A minus sign is accepted here, which leaves
// the range to the caller.
std::optional<int> Number(std::string_view text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> ParseRs485Settings(std::string_view text, Rs485Settings& out) {
    Rs485Settings s;
    s.enabled = true;
    // These views point into the caller's text, which outlives the loop, so no names are copied.
    std::vector<std::string_view> seen;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        // A trailing comma has to be caught here: after "delay-before=5," the remaining text is
        // empty, and the loop would end without ever seeing the empty item.
        if (item.empty() || (comma != std::string_view::npos && text.empty()))
            return "an empty setting; the settings are " + std::string(kNames);
        const std::size_t eq = item.find('=');
        const std::string_view name = item.substr(0, eq);
        // A missing '=' and an empty value stay distinct: "rx-during-tx" has no value and switches
        // the setting on, while "rx-during-tx=" has an empty one and is refused.
        const std::optional<std::string_view> value =
            eq == std::string_view::npos ? std::nullopt : std::optional(item.substr(eq + 1));

        // Both pointers aim into the local copy, and at most one is set since the names differ;
        // both null means an unknown name.
        bool* flag = name == "rts-on-send"      ? &s.rtsOnSend
                     : name == "rts-after-send" ? &s.rtsAfterSend
                     : name == "rx-during-tx"   ? &s.rxDuringTx
                                                : nullptr;
        int* delay = name == "delay-before"  ? &s.delayBeforeMs
                     : name == "delay-after" ? &s.delayAfterMs
                                             : nullptr;
        if (flag == nullptr && delay == nullptr)
            return "unknown setting " + QuoteOption(name) + "; the settings are " + std::string(kNames);
        // Two values of one setting: neither is plainly the one meant.
        if (std::find(seen.begin(), seen.end(), name) != seen.end())
            return std::string(name) + " is given twice";
        seen.push_back(name);
        if (flag != nullptr) {
            // A bare rx-during-tx switches it on; the RTS levels need theirs.
            if (!value && name == "rx-during-tx") {
                *flag = true;
            } else if (value && (*value == "0" || *value == "1")) {
                *flag = *value == "1";
            } else {
                return std::string(name) + " must be 0 or 1, not " +
                       (value ? QuoteOption(*value) : std::string("missing"));
            }
        } else {
            const std::optional<int> ms = value ? Number(*value) : std::nullopt;
            if (!ms || *ms < 0 || *ms > kMaxRs485DelayMs)
                return std::string(name) + " must be a number of milliseconds from 0 to " +
                       std::to_string(kMaxRs485DelayMs) + ", not " +
                       (value ? QuoteOption(*value) : std::string("missing"));
            *delay = *ms;
        }
    }
    // The same level during and after sending would never switch the driver.
    if (s.rtsOnSend == s.rtsAfterSend)
        return "rts-on-send and rts-after-send must differ, or RTS never switches the driver";
    out = s;
    return std::nullopt;
}

// ParseRs485Settings reads this text back to the same settings, provided they are enabled, the RTS
// levels differ and the delays are in range. rx-during-tx is left out when off because that is its
// default.
std::string Rs485Text(const Rs485Settings& s) {
    std::string out = "rts-on-send=" + std::to_string(s.rtsOnSend ? 1 : 0) +
                      ",rts-after-send=" + std::to_string(s.rtsAfterSend ? 1 : 0) +
                      ",delay-before=" + std::to_string(s.delayBeforeMs) +
                      ",delay-after=" + std::to_string(s.delayAfterMs);
    if (s.rxDuringTx) out += ",rx-during-tx";
    return out;
}

std::optional<std::string> Rs485ToggleLimits(const Rs485Settings& s) {
    // One combination of levels passes, 1 while sending and 0 after. Equal levels are refused here
    // too, for settings that did not come through the parser.
    if (!s.rtsOnSend || s.rtsAfterSend)
        return "Windows raises RTS only while sending (RTS_CONTROL_TOGGLE): rts-on-send=0 and "
               "rts-after-send=1 cannot be set there";
    if (s.delayBeforeMs != 0 || s.delayAfterMs != 0)
        return "Windows' RTS toggle has no delays: delay-before and delay-after must be 0 there";
    return std::nullopt;
}

}  // namespace brevikon
