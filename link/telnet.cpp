// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/telnet.h"

namespace brevikon::telnet {

// Builds outgoing telnet messages as byte strings and takes a received stream apart.
// ComPortCommand passes its value through Escape before framing it, while DataBytesIn and
// EndsInsidePair walk text already escaped to tell what a partial write carried. Decoder::Feed is
// a state machine that keeps its place in its members between calls, so one Decoder has to get the
// pieces of one stream in order.
std::string_view CommandName(std::uint8_t code) {
    switch (code) {
    case kSetBaudrate: return "SET-BAUDRATE";
    case kSetDatasize: return "SET-DATASIZE";
    case kSetParity: return "SET-PARITY";
    case kSetStopsize: return "SET-STOPSIZE";
    case kSetControl: return "SET-CONTROL";
    case kPurgeData: return "PURGE-DATA";
    default: return "COM-PORT-OPTION";
    }
}

std::string Escape(std::string_view data) {
    std::string out;
    out.reserve(data.size() + data.size() / 16);
    for (const char c : data) {
        out.push_back(c);
        if (static_cast<std::uint8_t>(c) == kIac) out.push_back(c);
    }
    return out;
}

// Walks pair by pair. For A FF FF B, two bytes sent give 1, since the FF is only half out; three
// bytes give 2.
std::size_t DataBytesIn(std::string_view escaped, std::size_t sent) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < sent && i < escaped.size(); ++i) {
        if (static_cast<std::uint8_t>(escaped[i]) == kIac) {
            if (i + 1 >= sent) break;  // only the first half went
            ++i;
        }
        ++count;
    }
    return count;
}

// The ++i in the condition steps over the second half, so that it is not taken for the start of a
// new pair. For A FF FF B, sent = 2 gives true and sent = 3 false.
bool EndsInsidePair(std::string_view escaped, std::size_t sent) {
    for (std::size_t i = 0; i < sent && i < escaped.size(); ++i)
        if (static_cast<std::uint8_t>(escaped[i]) == kIac && ++i >= sent) return true;
    return false;
}

std::string Negotiation(std::uint8_t verb, std::uint8_t option) {
    return std::string{static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

std::string ComPortCommand(std::uint8_t code, std::string_view value) {
    std::string out{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kOptComPort),
                    static_cast<char>(code)};
    out += Escape(value);
    out.push_back(static_cast<char>(kIac));
    out.push_back(static_cast<char>(kSe));
    return out;
}

// 115200 is 0x0001C200 and gives 00 01 C2 00. A byte of 0xFF is left single here, as
// ComPortCommand doubles it.
std::string BaudValue(std::uint32_t rate) {
    return std::string{static_cast<char>(rate >> 24), static_cast<char>(rate >> 16),
                       static_cast<char>(rate >> 8), static_cast<char>(rate)};
}

void Decoder::Feed(std::string_view in, std::string& data, std::vector<Event>& events) {
    for (const char ch : in) {
        const auto c = static_cast<std::uint8_t>(ch);
        switch (state_) {
        case State::Data:
            if (c == kIac)
                state_ = State::Iac;
            else
                data.push_back(ch);
            break;
        case State::Iac:
            if (c == kIac) {
                data.push_back(ch);
                state_ = State::Data;
            } else if (c == kWill || c == kWont || c == kDo || c == kDont) {
                verb_ = c;
                state_ = State::Verb;
            } else if (c == kSb) {
                state_ = State::SubOption;
            } else {
                state_ = State::Data;  // NOP, GA, DM, BRK, ... carry nothing here
            }
            break;
        case State::Verb: {
            const Event::Type type = verb_ == kWill   ? Event::Type::Will
                                     : verb_ == kWont ? Event::Type::Wont
                                     : verb_ == kDo   ? Event::Type::Do
                                                      : Event::Type::Dont;
            // The position counts from the start of the caller's string, including what it held
            // before this call.
            events.push_back({type, c, {}, data.size()});
            state_ = State::Data;
            break;
        }
        case State::SubOption:
            subOption_ = c;
            sub_.clear();
            state_ = State::Sub;
            break;
        case State::Sub:
            // Bytes beyond kMaxSub are dropped without leaving the state, so the closing IAC SE is
            // still found and the bytes behind it are read as data again.
            if (c == kIac)
                state_ = State::SubIac;
            else if (sub_.size() < kMaxSub)
                sub_.push_back(ch);
            break;
        case State::SubIac:
            if (c == kSe) {
                events.push_back({Event::Type::Sub, subOption_, std::move(sub_), data.size()});
                // A moved-from string has an unspecified value, so it is emptied explicitly.
                sub_.clear();
                state_ = State::Data;
            } else {
                // IAC IAC is a 0xFF of the value; anything else after IAC
                // inside a subnegotiation is malformed and kept as it came.
                if (sub_.size() < kMaxSub) sub_.push_back(static_cast<char>(kIac));
                if (c != kIac && sub_.size() < kMaxSub) sub_.push_back(ch);
                state_ = State::Sub;
            }
            break;
        }
    }
}

}  // namespace brevikon::telnet
