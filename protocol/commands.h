// SPDX-License-Identifier: GPL-3.0-or-later
// The seventeen commands: one table of captions, templates and fields, and one
// builder per group that turns plain values into a body (':' + address +
// command, without trailer).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocol/fields.h"

namespace brevikon {

enum class Command {
    RNUM, EENUM, NVNUM, EECONST,   // value commands
    RNG, EENG, NVNG, EECONSTG,     // index commands
    RSTR, RSTRS, NVSTR, EESTR,     // text commands
    Mode, DT, Bright, SetCfg, RST  // board commands
};

enum class FieldKind { Numeric, Text };

// One edit box that a command reads after the address.
struct FieldInfo {
    std::string_view box;      // control name, e.g. "eRNUMval"
    FieldKind kind;
    std::string_view initial;  // the box's initial text
};

struct CommandInfo {
    Command id;
    std::string_view caption;  // button caption, e.g. "EECONST"
    std::string_view button;   // button name, e.g. "bEECONST"
    std::string_view tmpl;     // e.g. ":%02Xeec%d=%d"
    std::array<FieldInfo, 3> fieldSlots;
    int fieldCount;            // edit boxes read after the address
    std::span<const FieldInfo> fields() const { return {fieldSlots.data(), static_cast<std::size_t>(fieldCount)}; }
};

// All seventeen, in the order of the Command enumeration.
extern const std::array<CommandInfo, 17> kCommands;

const CommandInfo& Info(Command c);

// Equal but for the case of ASCII letters.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// Finds a command by its button caption, without regard to case.
std::optional<Command> FindCommand(std::string_view caption);

// Value commands RNUM, EENUM, NVNUM, EECONST: ":%02X<mn>%d=%d".
std::string ValueBody(Command c, std::int32_t addr, std::int32_t index, std::int32_t value);
// Index commands RNG, EENG, NVNG, EECONSTG: ":%02X<mn>g%d".
std::string IndexBody(Command c, std::int32_t addr, std::int32_t index);
// Text commands RSTR, RSTRS, NVSTR, EESTR: ":%02X<mn>%d=%d,%s". `text` is the
// raw Windows-1251 text of the value box; it is escaped here.
std::string TextBody(Command c, std::int32_t addr, std::int32_t index, std::int32_t profile, std::string_view text);
std::string ModeBody(std::int32_t addr, std::int32_t mode);
std::string DtBody(std::int32_t addr, const LocalTime& now);
// Slider position 0..101; 101 means automatic brightness.
std::string BrightBody(std::int32_t addr, std::int32_t position);
std::string SetCfgBody(std::int32_t addr, std::int32_t newAddr, std::int32_t newMode);
std::string RstBody(std::int32_t addr);

// What a command needs besides its edit boxes.
struct CommandContext {
    std::int32_t brightPosition = 101;
    LocalTime clock;
};

// Builds a body from the texts of the boxes, read as the window reads them:
// `addrText` through FieldToInt, then `fieldTexts` in placeholder order
// (numeric boxes through FieldToInt, the text box as raw Windows-1251 bytes).
// Missing trailing texts take the boxes' initial texts; extra texts are an
// error of the caller (std::invalid_argument).
std::string BodyFromTexts(Command c, std::string_view addrText, std::span<const std::string> fieldTexts, const CommandContext& ctx);

}  // namespace brevikon
