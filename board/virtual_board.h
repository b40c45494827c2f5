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

// Bytes as they come off the line, cut into lines: every carriage return
// ends one. A line longer than kMaxLine bytes is dropped, up to its carriage
// return, so a line without one cannot take all memory.
class LineSplitter {
  public:
    static constexpr std::size_t kMaxLine = 1 << 20;

    // Calls onLine(std::string_view) for each line the bytes complete, the
    // bytes before its carriage return.
    template <typename OnLine>
    void Feed(std::string_view bytes, OnLine&& onLine) {
        while (!bytes.empty()) {
            const std::size_t cr = bytes.find('\r');
            const std::string_view part = bytes.substr(0, cr);
            if (!overlong_) {
                if (pending_.size() + part.size() > kMaxLine) {
                    overlong_ = true;
                    pending_.clear();
                    pending_.shrink_to_fit();
                } else {
                    pending_.append(part);
                }
            }
            if (cr == std::string_view::npos) break;
            if (!overlong_) onLine(std::string_view(pending_));
            pending_.clear();
            overlong_ = false;
            bytes.remove_prefix(cr + 1);
        }
    }

  private:
    std::string pending_;
    bool overlong_ = false;
};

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
    // The same for a line already decoded.
    Reply HandleFrame(const DecodedFrame& frame);

    // Bytes as they come off the line: every carriage return ends a line.
    // Returns the replies' bytes in order. A line longer than kMaxLine bytes
    // is dropped unanswered, up to its carriage return.
    std::string Feed(std::string_view bytes);
    static constexpr std::size_t kMaxLine = LineSplitter::kMaxLine;

    const BoardState& State() const { return state_; }

    // On a bus of several boards: the board's place among them, shown after
    // its address in the board's line ("board 5 (#2): ..."); 0: none shown.
    void SetPlace(int place) { place_ = place; }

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
    int place_ = 0;
    LineSplitter lines_;
    // Changed since the last TakeChanges: the board's own line, and the
    // indexes of the variables by class.
    bool boardChanged_ = false;
    std::array<std::set<std::int32_t>, 4> changedNumbers_;
    std::array<std::set<std::int32_t>, 4> changedTexts_;
};

}  // namespace brevikon::board
