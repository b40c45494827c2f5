// SPDX-License-Identifier: GPL-3.0-or-later
// Reading frames back: the inverse of the seventeen templates and of the
// checksum trailer.
//
// DecodeFrame takes one line, the bytes before its carriage return
// (Windows-1251), and reads it as a frame:
//
//   ':'  address  mnemonic fields  [ '*' trailer ]
//
// - The address is the longest run of uppercase hexadecimal digits after the
//   ':' (one to eight of them), read as the 32-bit pattern the encoder wrote:
//   FFFFFFFF is -1. Mnemonics are lower case, so the run cannot eat into them.
// - The mnemonic is the run of lower-case letters after the address; it must
//   be one of the seventeen exactly, so "rn" never matches the start of "rng".
// - The first '*' begins the trailer (text fields escape every '*'): two
//   uppercase hexadecimal digits after it are an 8-bit sum, four a CRC-16;
//   anything else, a second '*' included, is not a frame. The trailer's value
//   is checked against the checksum of every byte from the ':' up to and
//   including the '*'. A wrong value still leaves a frame, one whose trailer
//   is not right.
// - The fields must be exactly what the command's template writes: decimal
//   numbers as "%d" writes them (an optional '-' and digits, within 32 bits;
//   leading zeros are tolerated), DT's eight hexadecimal digits, "auto" or a
//   number for Bright, SetCfg's hexadecimal digits, and for a text command
//   everything after the comma.
//
// The fields come in the order of the command's fields after the address:
//   value commands   index, value                 (numbers)
//   index commands   index                        (number)
//   text commands    index, profile, text         (numbers, TextField)
//   Mode             mode                         (number)
//   DT               the clock value              (ClockField)
//   Bright           the brightness               (BrightnessField)
//   SetCfg           new address, new mode        (numbers) when the value has
//                    exactly four hexadecimal digits; otherwise the whole
//                    value, since a wider one cannot be split without
//                    guessing                      (ConfigField)
//   RST              none
//
// Text fields are un-escaped: "#." gives ':', "#+" gives '*', every other byte
// stands as it is. A text that itself held "#." or "#+" reads back as ':' or
// '*': the escape cannot tell them apart.
//
// A line that is not a frame gets a fault and a reason in words. The address
// and the trailer are still reported when they could be read, so that a board
// can tell "for me, but wrong" from "not for me".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/commands.h"
#include "protocol/fields.h"

namespace brevikon {

enum class TrailerKind { None, Sum8, Crc16 };

// "none", "cs8" or "crc16".
std::string_view TrailerName(TrailerKind kind);

// A text field's value: Windows-1251 bytes, un-escaped.
struct TextField {
    std::string bytes;
    bool operator==(const TextField&) const = default;
};

// DT's value: seconds since 2000-01-01 00:00:00 and the local date and time
// they stand for by the board's day count (ClockTime).
struct ClockField {
    std::uint32_t seconds = 0;
    LocalTime time;
    bool operator==(const ClockField&) const = default;
};

// Bright's value: no level means "auto".
struct BrightnessField {
    std::optional<std::int32_t> level;
    bool operator==(const BrightnessField&) const = default;
};

// SetCfg's value when it is not exactly four hexadecimal digits: the digits as
// they stand.
struct ConfigField {
    std::string digits;
    bool operator==(const ConfigField&) const = default;
};

using DecodedField =
    std::variant<std::int32_t, TextField, ClockField, BrightnessField, ConfigField>;

enum class DecodeFault {
    None,            // the line is a frame
    Unreadable,      // no ':' at the start, or no address after it
    BadTrailer,      // a '*' not followed by exactly two or four hexadecimal digits
    UnknownCommand,  // no mnemonic, or not one of the seventeen
    BadFields,       // fields missing, malformed, out of range, or bytes after them
};

struct DecodedFrame {
    DecodeFault fault = DecodeFault::None;
    std::string reason;  // why the line is not a frame; empty for a frame

    // Known whenever the line starts with ':' and an address of one to eight
    // hexadecimal digits, also when the rest is not a frame.
    std::optional<std::int32_t> address;

    // The trailer as written, when it could be read (fault is not BadTrailer).
    TrailerKind trailer = TrailerKind::None;
    std::uint16_t trailerValue = 0;     // the value written after '*'
    std::uint16_t expectedTrailer = 0;  // what the bytes up to the '*' give
    bool trailerRight = true;           // no trailer counts as right

    std::optional<Command> command;    // known once the mnemonic is
    std::vector<DecodedField> fields;  // complete only for a frame

    bool IsFrame() const { return fault == DecodeFault::None; }
};

// Reads one line (without its carriage return) as a frame. Never throws on
// input of any length or content.
DecodedFrame DecodeFrame(std::string_view line);

// The mnemonic a command is sent with ("rn", "eecg", "reboot", ...).
std::string_view Mnemonic(Command c);

// The local date and time that a DT clock value stands for, by the board's
// day count (DaysSince2000 read backwards, which counts 2100 as a leap year):
// ClockValue(ClockTime(v)) == v for every 32-bit v.
LocalTime ClockTime(std::uint32_t seconds);

// "YYYY-MM-DD HH:MM:SS".
std::string FormatLocalTime(const LocalTime& t);

// A field as brevikon-cli prints it: numbers in decimal, text as UTF-8 from
// Windows-1251, DT as "YYYY-MM-DD HH:MM:SS", Bright as "auto" or the number,
// a SetCfg value that could not be split as its digits.
std::string FieldString(const DecodedField& field);
std::vector<std::string> FieldStrings(std::span<const DecodedField> fields);

}  // namespace brevikon
