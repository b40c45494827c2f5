// SPDX-License-Identifier: GPL-3.0-or-later
// The telnet stream (RFC 854/855) as an RFC 2217 client speaks it: data
// with IAC (0xFF) doubled, option negotiation and subnegotiation, and the
// COM port control option's messages. Pure functions and a decoder; no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brevikon::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;
inline constexpr std::uint8_t kNop = 241;

inline constexpr std::uint8_t kOptBinary = 0;
inline constexpr std::uint8_t kOptSga = 3;  // SUPPRESS-GO-AHEAD
inline constexpr std::uint8_t kOptComPort = 44;

// COM-PORT-OPTION commands, client to server; the server answers with the
// same code plus kServerOffset.
inline constexpr std::uint8_t kSetBaudrate = 1;
inline constexpr std::uint8_t kSetDatasize = 2;
inline constexpr std::uint8_t kSetParity = 3;
inline constexpr std::uint8_t kSetStopsize = 4;
inline constexpr std::uint8_t kSetControl = 5;
inline constexpr std::uint8_t kPurgeData = 12;
inline constexpr std::uint8_t kServerOffset = 100;

// The name of a COM-PORT-OPTION command for messages ("SET-BAUDRATE").
std::string_view CommandName(std::uint8_t code);

// `data` with every 0xFF doubled.
std::string Escape(std::string_view data);
// How many data bytes the first `sent` bytes of `escaped` (as Escape made
// it) carry whole: a doubled 0xFF counts once, and only with both halves.
std::size_t DataBytesIn(std::string_view escaped, std::size_t sent);
// Whether the first `sent` bytes of `escaped` end between the two halves of
// a doubled 0xFF: the far end then reads the next byte sent as a command.
bool EndsInsidePair(std::string_view escaped, std::size_t sent);

// IAC verb option.
std::string Negotiation(std::uint8_t verb, std::uint8_t option);
// IAC SB COM-PORT-OPTION code value IAC SE, with 0xFF in the value doubled.
std::string ComPortCommand(std::uint8_t code, std::string_view value);
// SET-BAUDRATE's value: four bytes, most significant first.
std::string BaudValue(std::uint32_t rate);

// What the decoder found in the stream besides data.
struct Event {
    enum class Type { Will, Wont, Do, Dont, Sub };
    Type type;
    std::uint8_t option;
    std::string sub;  // Sub: what came between IAC SB option and IAC SE, undoubled
    std::size_t at = 0;  // the size of the data string when the event ended
};

// Splits a received telnet stream, in pieces of any size, into data and
// events; each event tells where in the data it came. A subnegotiation longer than kMaxSub keeps only its first
// kMaxSub bytes; other commands (NOP, GA, ...) are dropped.
class Decoder {
  public:
    static constexpr std::size_t kMaxSub = 512;
    void Feed(std::string_view in, std::string& data, std::vector<Event>& events);

  private:
    enum class State { Data, Iac, Verb, SubOption, Sub, SubIac };
    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::uint8_t subOption_ = 0;
    std::string sub_;
};

}  // namespace brevikon::telnet
