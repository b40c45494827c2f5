// SPDX-License-Identifier: GPL-3.0-or-later
// A display board in software: fed with the lines that reach it, it answers
// as a board on the bus does and keeps what the commands set. No I/O here;
// the program around it moves the bytes (pseudo-terminal or serial port).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "protocol/decode.h"
#include "protocol/frame.h"

namespace brevikon::board {

// A text variable: its text (Windows-1251 bytes) and display profile.
struct TextVariable {
    std::int32_t profile = 0;
    std::string text;
    bool operator==(const TextVariable&) const = default;
};

struct BoardState {
    std::int32_t address = 15;
    std::int32_t mode = 0;
    BrightnessField brightness;       // "auto" until a Bright command sets a level
    std::optional<ClockField> clock;  // none until a DT command sets it
    // The numeric classes RNUM, EENUM, NVNUM, EECONST, by index.
    std::array<std::map<std::int32_t, std::int32_t>, 4> numbers;
    // The text classes RSTR, RSTRS, NVSTR, EESTR, by index.
    std::array<std::map<std::int32_t, TextVariable>, 4> texts;
    bool operator==(const BoardState&) const = default;
};

enum class Reply { None, Ok, ErrChecksum, ErrCommand };

// What goes on the line: "OK", "ERR CHECKSUM" or "ERR COMMAND" and a carriage
// return; nothing for Reply::None.
std::string_view ReplyWire(Reply reply);

class VirtualBoard {
  public:
    // `proto`: the one variant whose trailer is right (NONE and ZARVO_NO_CS:
    // no trailer); none accepts a frame without a trailer or with a right sum
    // or CRC.
    VirtualBoard(std::int32_t address, std::optional<TProtoVariant> proto);

    // One line, the bytes before its carriage return. A frame for this
    // board's address gets OK when its trailer is right and it is one of the
    // seventeen commands with well-formed fields (and then takes effect),
    // ERR CHECKSUM when its trailer is wrong or unreadable, ERR COMMAND
    // otherwise. Lines for other addresses and lines without an address get
    // no answer.
    Reply HandleLine(std::string_view line);

    // Bytes as they come off the line: every carriage return ends a line.
    // Returns the replies' bytes in order. A line longer than kMaxLine bytes
    // is dropped unanswered, up to its carriage return.
    std::string Feed(std::string_view bytes);
    static constexpr std::size_t kMaxLine = 1 << 20;

    const BoardState& State() const { return state_; }

    // The state for people, UTF-8: one line for the board, then one per
    // variable in class and index order.
    std::string Describe() const;

    // Whether the state has changed since the last TakeChanges or
    // ForgetChanges.
    bool HasChanges() const;
    // What changed since then, in Describe's lines: the board's line, then
    // one line per variable that changed (its value now), in class and index
    // order. A variable set many times in between shows once. Its cost grows
    // with what changed, never with what is stored.
    std::string TakeChanges();
    void ForgetChanges();

  private:
    bool TrailerAccepted(const DecodedFrame& frame) const;
    bool Apply(const DecodedFrame& frame);
    template <typename Value>
    void Set(Value& field, Value value);
    std::string BoardLine() const;
    static std::string NumberLine(Command c, std::int32_t index, std::int32_t value);
    static std::string TextLine(Command c, std::int32_t index, const TextVariable& var);

    BoardState state_;
    std::optional<TProtoVariant> proto_;
    std::string pending_;
    bool overlong_ = false;
    // Changed since the last TakeChanges: the board's own line, and the
    // indexes of the variables by class.
    bool boardChanged_ = false;
    std::array<std::set<std::int32_t>, 4> changedNumbers_;
    std::array<std::set<std::int32_t>, 4> changedTexts_;
};

}  // namespace brevikon::board
