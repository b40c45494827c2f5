// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/commands.h"

#include <stdexcept>

namespace brevikon {

namespace {

// Builds the text body of a command by filling a printf-like template with its values. Callers
// either hand plain numbers and text to a group's builder, or give box texts to BodyFromTexts,
// which converts them and goes through the same builders. The templates come from the kCommands
// row found through Info, except the one for automatic brightness. The table is constant and set
// up before any code runs, so the functions share no changing state and need no order of calls.
constexpr FieldInfo Num(std::string_view box, std::string_view initial = "0") {
    return {box, FieldKind::Numeric, initial};
}
// A text box also starts at "0", so RSTR given only an index and a profile passes "0" as its text,
// not an empty string.
constexpr FieldInfo Txt(std::string_view box) {
    return {box, FieldKind::Text, "0"};
}

}  // namespace

// An index command reads the index box of its value command's row.
// clang-format off
constinit const std::array<CommandInfo, 17> kCommands = {{
    {Command::RNUM,     "RNUM",     "bRNUM",     ":%02Xrn%d=%d",     {Num("eRNUM"), Num("eRNUMval")}, 2},
    {Command::EENUM,    "EENUM",    "bEENUM",    ":%02Xeen%d=%d",    {Num("eEENUM"), Num("eEENUMval")}, 2},
    {Command::NVNUM,    "NVNUM",    "bNVNUM",    ":%02Xnvn%d=%d",    {Num("eNVNUM"), Num("eNVNUMval")}, 2},
    {Command::EECONST,  "EECONST",  "bEECONST",  ":%02Xeec%d=%d",    {Num("eEECONST"), Num("eEECONSTval")}, 2},
    {Command::RNG,      "RNG",      "bRNG",      ":%02Xrng%d",       {Num("eRNUM")}, 1},
    {Command::EENG,     "EENG",     "bEENG",     ":%02Xeeng%d",      {Num("eEENUM")}, 1},
    {Command::NVNG,     "NVNG",     "bNVNG",     ":%02Xnvng%d",      {Num("eNVNUM")}, 1},
    {Command::EECONSTG, "EECONSTG", "bEECONSTG", ":%02Xeecg%d",      {Num("eEECONST")}, 1},
    {Command::RSTR,     "RSTR",     "bRSTR",     ":%02Xrs%d=%d,%s",  {Num("eRSTR"), Num("eRSTRprf"), Txt("eRSTRval")}, 3},
    {Command::RSTRS,    "RSTRS",    "bRSTRS",    ":%02Xrss%d=%d,%s", {Num("eRSTRS"), Num("eRSTRSprf"), Txt("eRSTRSval")}, 3},
    {Command::NVSTR,    "NVSTR",    "bNVSTR",    ":%02Xnvs%d=%d,%s", {Num("eNVSTR"), Num("eNVSTRprf"), Txt("eNVSTRval")}, 3},
    {Command::EESTR,    "EESTR",    "bEESTR",    ":%02Xees%d=%d,%s", {Num("eEESTR"), Num("eEESTRprf"), Txt("eEESTRval")}, 3},
    {Command::Mode,     "Mode",     "bMode",     ":%02Xmode=%d",     {Num("eMode")}, 1},
    {Command::DT,       "DT",       "bDT",       ":%02Xdt=%08X",     {}, 0},
    // At position 101 the template is ":%02Xbr=auto" (BrightBody).
    {Command::Bright,   "Bright",   "bBright",   ":%02Xbr=%d",       {}, 0},
    {Command::SetCfg,   "SetCfg",   "bSetCfg",   ":%02Xcfg=%02X%02X", {Num("eCfgAddr", "15"), Num("eCfgMode")}, 2},
    {Command::RST,      "RST",      "bR",        ":%02Xreboot",      {}, 0},
}};
// clang-format on

const CommandInfo& Info(Command c) {
    // The enumerator's number is the row's index, so rows and enumerators must be added or moved
    // together. A value outside the table makes at() throw std::out_of_range.
    return kCommands.at(static_cast<std::size_t>(c));
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    auto lower = [](char ch) {
        // Folded by hand because std::tolower depends on the locale and is undefined for negative
        // char values; bytes outside A to Z must match exactly.
        return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    };
    // Equal lengths keep b[i] in range below, and keep "RSTR" from matching "RSTRS".
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Only the caption column is searched: "rst" finds RST, while its button name "bR" finds nothing.
std::optional<Command> FindCommand(std::string_view caption) {
    for (const CommandInfo& info : kCommands)
        if (EqualsIgnoringCase(info.caption, caption)) return info.id;
    return std::nullopt;
}

namespace {

const CommandInfo& InfoOfGroup(Command c, Command first, Command last, const char* what) {
    // Compares positions in the enumeration, so a group's commands must stay next to each other
    // there. ValueBody with RNG throws: RNG is 4, past EECONST at 3.
    if (c < first || c > last) throw std::invalid_argument(what);
    return Info(c);
}

}  // namespace

std::string ValueBody(Command c, std::int32_t addr, std::int32_t index, std::int32_t value) {
    const auto& info =
        InfoOfGroup(c, Command::RNUM, Command::EECONST, "ValueBody: not a value command");
    // With RNUM, address 10, index 5 and value 7 this gives ":0Arn5=7": the address in
    // hexadecimal, the rest in decimal.
    return RenderTemplate(info.tmpl, {addr, index, value});
}

std::string IndexBody(Command c, std::int32_t addr, std::int32_t index) {
    const auto& info =
        InfoOfGroup(c, Command::RNG, Command::EECONSTG, "IndexBody: not an index command");
    return RenderTemplate(info.tmpl, {addr, index});
}

std::string TextBody(Command c, std::int32_t addr, std::int32_t index, std::int32_t profile,
                     std::string_view text) {
    const auto& info =
        InfoOfGroup(c, Command::RSTR, Command::EESTR, "TextBody: not a text command");
    // Kept in a named string because the view passed to RenderTemplate points into it.
    const std::string escaped = EscapeText(text);
    return RenderTemplate(info.tmpl, {addr, index, profile, std::string_view(escaped)});
}

std::string ModeBody(std::int32_t addr, std::int32_t mode) {
    return RenderTemplate(Info(Command::Mode).tmpl, {addr, mode});
}

std::string DtBody(std::int32_t addr, const LocalTime& now) {
    // The clock value is unsigned; its bit pattern goes to "%08X" unchanged.
    return RenderTemplate(Info(Command::DT).tmpl,
                          {addr, static_cast<std::int32_t>(ClockValue(now))});
}

std::string BrightBody(std::int32_t addr, std::int32_t position) {
    // Address 1 gives ":01br=auto" here, and ":01br=50" for position 50. A default CommandContext
    // holds 101, so it ends up here.
    if (position == 101) return RenderTemplate(":%02Xbr=auto", {addr});
    return RenderTemplate(Info(Command::Bright).tmpl, {addr, position});
}

// `addr` is the address the command goes to, `newAddr` the one it carries: 1, 15 and 0 give
// ":01cfg=0F00".
std::string SetCfgBody(std::int32_t addr, std::int32_t newAddr, std::int32_t newMode) {
    return RenderTemplate(Info(Command::SetCfg).tmpl, {addr, newAddr, newMode});
}

std::string RstBody(std::int32_t addr) {
    return RenderTemplate(Info(Command::RST).tmpl, {addr});
}

std::string BodyFromTexts(Command c, std::string_view addrText,
                          std::span<const std::string> fieldTexts, const CommandContext& ctx) {
    const CommandInfo& info = Info(c);
    const auto slots = info.fields();
    // DT, Bright and RST have no fields, so even one text is refused for them.
    if (fieldTexts.size() > slots.size())
        throw std::invalid_argument(std::string(info.caption) + " takes at most " +
                                    std::to_string(slots.size()) + " field(s)");
    // A box left out keeps its initial text.
    auto text = [&](std::size_t i) -> std::string_view {
        // Indexing `slots` relies on the cases below asking for no more fields than their row's
        // fieldCount. SetCfg without texts reads "15" and "0".
        return i < fieldTexts.size() ? std::string_view(fieldTexts[i]) : slots[i].initial;
    };
    auto number = [&](std::size_t i) { return FieldToInt(text(i)); };

    const std::int32_t addr = FieldToInt(addrText);
    switch (c) {
        case Command::RNUM:
        case Command::EENUM:
        case Command::NVNUM:
        case Command::EECONST:
            return ValueBody(c, addr, number(0), number(1));
        case Command::RNG:
        case Command::EENG:
        case Command::NVNG:
        case Command::EECONSTG:
            return IndexBody(c, addr, number(0));
        case Command::RSTR:
        case Command::RSTRS:
        case Command::NVSTR:
        case Command::EESTR:
            return TextBody(c, addr, number(0), number(1), text(2));
        case Command::Mode:
            return ModeBody(addr, number(0));
        case Command::DT:
            return DtBody(addr, ctx.clock);
        case Command::Bright:
            return BrightBody(addr, ctx.brightPosition);
        case Command::SetCfg:
            return SetCfgBody(addr, number(0), number(1));
        case Command::RST:
            return RstBody(addr);
    }
    // Reached by no command in the table: each has a case above, and Info has already thrown for
    // other values.
    throw std::invalid_argument("unknown command");
}

}  // namespace brevikon
