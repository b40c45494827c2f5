// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/virtual_board.h"

#include <variant>

#include "protocol/cp1251.h"

namespace brevikon::board {

namespace {

// Position of a command's class among the four numeric or the four text
// classes, in the order of the Command enumeration.
std::size_t NumberClass(Command c) {
    // The result indexes the four-element arrays in state_ and the change sets, so only a numeric
    // class may be passed; a command that comes before RNUM would wrap round to a huge index.
    return static_cast<std::size_t>(c) - static_cast<std::size_t>(Command::RNUM);
}
std::size_t TextClass(Command c) {
    return static_cast<std::size_t>(c) - static_cast<std::size_t>(Command::RSTR);
}

// Describe and TakeChanges walk these two tables, so their order is the order in which the classes
// are printed.
constexpr Command kNumberClasses[] = {Command::RNUM, Command::EENUM, Command::NVNUM,
                                      Command::EECONST};
constexpr Command kTextClasses[] = {Command::RSTR, Command::RSTRS, Command::NVSTR, Command::EESTR};

// std::get throws if the field holds another type, so callers rely on the decoder having matched
// the fields to the command.
std::int32_t Number(const DecodedField& f) {
    return std::get<std::int32_t>(f);
}

}  // namespace

// The views point at string literals and stay valid for good. Reply::None gives an empty view,
// which Feed can append without a special case.
std::string_view ReplyWire(Reply reply) {
    switch (reply) {
        case Reply::Ok:
            return "OK\r";
        case Reply::ErrChecksum:
            return "ERR CHECKSUM\r";
        case Reply::ErrCommand:
            return "ERR COMMAND\r";
        case Reply::None:
            break;
    }
    return "";
}

VirtualBoard::VirtualBoard(std::int32_t address, std::optional<TProtoVariant> proto)
    : proto_(proto) {
    state_.address = address;
}

bool VirtualBoard::TrailerAccepted(const DecodedFrame& frame) const {
    // A wrong trailer is refused whatever variant is set; proto_ only narrows which kinds of right
    // trailer pass.
    if (!frame.trailerRight) return false;
    if (!proto_) return true;
    switch (*proto_) {
        case pvCs8:
            return frame.trailer == TrailerKind::Sum8;
        case pvCrc16:
            return frame.trailer == TrailerKind::Crc16;
        default:
            return frame.trailer == TrailerKind::None;
    }
}

// One of the board's own settings (its line in Describe).
template <typename Value>
void VirtualBoard::Set(Value& field, Value value) {
    // Setting the value already held is not a change, so a sender that repeats itself causes no
    // new output.
    if (field == value) return;
    field = std::move(value);
    boardChanged_ = true;
}

// Only the variable a frame names is looked at: the work per frame does not
// depend on how much the board holds.
bool VirtualBoard::Apply(const DecodedFrame& frame) {
    const auto& f = frame.fields;
    const Command c = *frame.command;
    switch (c) {
        case Command::RNUM:
        case Command::EENUM:
        case Command::NVNUM:
        case Command::EECONST: {
            const std::size_t k = NumberClass(c);
            const auto [at, added] = state_.numbers[k].try_emplace(Number(f[0]), Number(f[1]));
            // try_emplace leaves an existing value alone. First 3 = 7 is inserted and marked
            // through `added`, as the values already match; a second 3 = 7 does nothing; 3 = 8
            // overwrites and marks index 3 again.
            if (added || at->second != Number(f[1])) {
                at->second = Number(f[1]);
                changedNumbers_[k].insert(at->first);
            }
            return true;
        }
        case Command::RSTR:
        case Command::RSTRS:
        case Command::NVSTR:
        case Command::EESTR: {
            const std::size_t k = TextClass(c);
            TextVariable value{Number(f[1]), std::get<TextField>(f[2]).bytes};
            const auto [at, added] = state_.texts[k].try_emplace(Number(f[0]));
            // A new variable starts with profile 0 and empty text. `added` makes it count as
            // changed even when the frame sets exactly that.
            if (added || !(at->second == value)) {
                at->second = std::move(value);
                changedTexts_[k].insert(at->first);
            }
            return true;
        }
        case Command::Mode:
            Set(state_.mode, Number(f[0]));
            return true;
        case Command::DT:
            // Set deduces one Value type from both arguments, so the clock is wrapped to match the
            // optional field.
            Set(state_.clock, std::optional<ClockField>(std::get<ClockField>(f[0])));
            return true;
        case Command::Bright:
            Set(state_.brightness, std::get<BrightnessField>(f[0]));
            return true;
        case Command::SetCfg:
            // A value that is not two bytes' worth of digits cannot be split
            // into address and mode without guessing.
            if (f.size() != 2) return false;
            // The new address holds from the next line on, even within the same Feed. Board 15
            // told to become 20 still answers this frame OK, then is silent to frames for 15.
            Set(state_.address, Number(f[0]));
            Set(state_.mode, Number(f[1]));
            return true;
        case Command::RNG:
        case Command::EENG:
        case Command::NVNG:
        case Command::EECONSTG:
        case Command::RST:
            // Asked for, not set; a reset keeps everything.
            return true;
    }
    return false;
}

Reply VirtualBoard::HandleLine(std::string_view line) {
    return HandleFrame(DecodeFrame(line));
}

Reply VirtualBoard::HandleFrame(const DecodedFrame& frame) {
    // Not for this board, or not readable as addressed to anyone: a board on
    // a shared bus stays silent.
    if (!frame.address || *frame.address != state_.address) return Reply::None;
    // Tested after the address, so a damaged frame for another board draws no reply, and before
    // the command, so a bad trailer is reported as such even if the command is unreadable too.
    if (frame.fault == DecodeFault::BadTrailer || !TrailerAccepted(frame))
        return Reply::ErrChecksum;
    // Apply dereferences the command and indexes the fields unchecked, so nothing that fails this
    // test may reach it.
    if (!frame.IsFrame()) return Reply::ErrCommand;
    return Apply(frame) ? Reply::Ok : Reply::ErrCommand;
}

std::string VirtualBoard::Feed(std::string_view bytes) {
    std::string replies;
    // An unfinished line stays in lines_ until a later call brings its carriage return. The view
    // handed to the lambda is valid only during that call.
    lines_.Feed(bytes, [&](std::string_view line) { replies += ReplyWire(HandleLine(line)); });
    return replies;
}

std::string VirtualBoard::BoardLine() const {
    return "board " + std::to_string(state_.address) +
           (place_ > 0 ? " (#" + std::to_string(place_) + ")" : std::string()) + ": mode " +
           std::to_string(state_.mode) + ", brightness " + FieldString(state_.brightness) +
           ", date and time " + (state_.clock ? FormatLocalTime(state_.clock->time) : "not set") +
           "\n";
}

std::string VirtualBoard::NumberLine(Command c, std::int32_t index, std::int32_t value) {
    return "  " + std::string(Info(c).caption) + " " + std::to_string(index) + " = " +
           std::to_string(value) + "\n";
}

std::string VirtualBoard::TextLine(Command c, std::int32_t index, const TextVariable& var) {
    return "  " + std::string(Info(c).caption) + " " + std::to_string(index) + " = \"" +
           Cp1251ToShown(var.text) + "\" (profile " + std::to_string(var.profile) + ")\n";
}

// Leaves the change marks as they are; a caller that prints the whole state must call
// ForgetChanges itself, or the same values are printed again as changes.
std::string VirtualBoard::Describe() const {
    std::string out = BoardLine();
    for (Command c : kNumberClasses)
        for (const auto& [index, value] : state_.numbers[NumberClass(c)])
            out += NumberLine(c, index, value);
    for (Command c : kTextClasses)
        for (const auto& [index, var] : state_.texts[TextClass(c)]) out += TextLine(c, index, var);
    return out;
}

bool VirtualBoard::HasChanges() const {
    if (boardChanged_) return true;
    for (std::size_t k = 0; k < 4; ++k)
        if (!changedNumbers_[k].empty() || !changedTexts_[k].empty()) return true;
    return false;
}

std::string VirtualBoard::TakeChanges() {
    // The board's line comes first even when only variables changed.
    std::string out = BoardLine();
    for (Command c : kNumberClasses) {
        const std::size_t k = NumberClass(c);
        // at() finds every marked index, because Apply stores a variable before marking it and
        // nothing erases one. The set keeps the indexes unique and ascending.
        for (std::int32_t index : changedNumbers_[k])
            out += NumberLine(c, index, state_.numbers[k].at(index));
    }
    for (Command c : kTextClasses) {
        const std::size_t k = TextClass(c);
        for (std::int32_t index : changedTexts_[k])
            out += TextLine(c, index, state_.texts[k].at(index));
    }
    // Cleared only after the text is built, since the loops above read these sets.
    ForgetChanges();
    return out;
}

// Drops only the marks; the stored values stay.
void VirtualBoard::ForgetChanges() {
    boardChanged_ = false;
    for (auto& set : changedNumbers_) set.clear();
    for (auto& set : changedTexts_) set.clear();
}

}  // namespace brevikon::board
