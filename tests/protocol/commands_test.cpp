// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/commands.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace brevikon {
namespace {

// Builds a body as if the fields had been typed into the command's boxes. The list may be shorter
// than the row: boxes left out take their initial text, so {"8"} for RNUM gives index 8 and value
// 0.
std::string Body(Command c, std::string_view addr, std::vector<std::string> fields,
                 const CommandContext& ctx = {}) {
    return BodyFromTexts(c, addr, fields, ctx);
}

TEST(Commands, TableIsInEnumerationOrderWithDistinctNames) {
    // insert().second is false for a name already in the set, so a caption, button or template
    // used twice fails on its second row.
    std::set<std::string_view> captions, buttons, templates;
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
        const CommandInfo& info = kCommands[i];
        // Code that turns an index into a Command by a cast, as the round trip in decode_test.cpp
        // does, needs the ids to run 0, 1, 2 in table order.
        EXPECT_EQ(static_cast<std::size_t>(info.id), i);
        // Comparing addresses, not contents, shows that Info hands out the table's own row and no
        // copy.
        EXPECT_EQ(&Info(info.id), &info);
        EXPECT_TRUE(captions.insert(info.caption).second) << info.caption;
        EXPECT_TRUE(buttons.insert(info.button).second) << info.button;
        EXPECT_TRUE(templates.insert(info.tmpl).second) << info.tmpl;
        // %02X gives the address at least two digits and more when it needs them: 15 becomes 0F,
        // 300 becomes 12C.
        EXPECT_TRUE(info.tmpl.starts_with(":%02X")) << info.tmpl;
        EXPECT_EQ(info.fields().size(), static_cast<std::size_t>(info.fieldCount));
    }
    EXPECT_EQ(Info(Command::RST).button, "bR");
    EXPECT_EQ(Info(Command::RST).caption, "RST");
}

TEST(Commands, IndexCommandsReadTheIndexBoxOfTheirRow) {
    const std::pair<Command, Command> rows[] = {{Command::RNG, Command::RNUM},
                                                {Command::EENG, Command::EENUM},
                                                {Command::NVNG, Command::NVNUM},
                                                {Command::EECONSTG, Command::EECONST}};
    for (auto [index, value] : rows) {
        // This stops the test before [0] could be read from an empty field list.
        ASSERT_EQ(Info(index).fields().size(), 1u);
        EXPECT_EQ(Info(index).fields()[0].box, Info(value).fields()[0].box);
    }
}

TEST(Commands, FindCommandIgnoresCase) {
    for (const CommandInfo& info : kCommands) {
        std::string lower(info.caption), upper(info.caption);
        // tolower and toupper are undefined for negative values other than EOF, so a char goes
        // through unsigned char first.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(FindCommand(info.caption), info.id);
        EXPECT_EQ(FindCommand(lower), info.id);
        EXPECT_EQ(FindCommand(upper), info.id);
    }
    EXPECT_EQ(FindCommand("sEtCfG"), Command::SetCfg);
    // Prefixes, longer words, the wire words "rn" and "reboot", and "Bright " with its blank must
    // all miss: the whole caption has to match, and nothing is trimmed.
    for (std::string_view bad : {"", "R", "RNU", "RNUMX", "bRNUM", "reboot", "rn", "Bright "})
        EXPECT_EQ(FindCommand(bad), std::nullopt) << bad;
}

struct InitialCase {
    Command command;
    std::string_view body;
};

TEST(Commands, BodiesWithTheInitialContents) {
    const InitialCase cases[] = {
        {Command::RNUM, ":0Frn0=0"},     {Command::EENUM, ":0Feen0=0"},
        {Command::NVNUM, ":0Fnvn0=0"},   {Command::EECONST, ":0Feec0=0"},
        {Command::RNG, ":0Frng0"},       {Command::EENG, ":0Feeng0"},
        {Command::NVNG, ":0Fnvng0"},     {Command::EECONSTG, ":0Feecg0"},
        {Command::RSTR, ":0Frs0=0,0"},   {Command::RSTRS, ":0Frss0=0,0"},
        {Command::NVSTR, ":0Fnvs0=0,0"}, {Command::EESTR, ":0Fees0=0,0"},
        {Command::Mode, ":0Fmode=0"},    {Command::DT, ":0Fdt=00000000"},
        {Command::Bright, ":0Fbr=auto"}, {Command::SetCfg, ":0Fcfg=0F00"},
        {Command::RST, ":0Freboot"},
    };
    // A command added to the table without a case here fails at this count.
    ASSERT_EQ(std::size(cases), kCommands.size());
    // Position 101 means automatic brightness, and this clock is second 0 of the board's count,
    // which gives br=auto and dt=00000000.
    const CommandContext ctx{101, LocalTime{2000, 1, 1, 0, 0, 0}};
    for (const auto& c : cases) {
        const CommandInfo& info = Info(c.command);
        EXPECT_EQ(Body(c.command, "15", {}, ctx), c.body) << info.caption;
        // The same body from the boxes' initial texts typed out in full.
        std::vector<std::string> typed;
        for (const FieldInfo& f : info.fields()) typed.emplace_back(f.initial);
        EXPECT_EQ(Body(c.command, "15", typed, ctx), c.body) << info.caption;
    }
}

// The address and the fields are texts as a user types them, so the cases also cover how text
// becomes a number.
struct BodyCase {
    Command command;
    std::string_view addr;
    std::vector<std::string> fields;
    std::string_view body;
};

TEST(Commands, BodiesFromTypedFields) {
    // Numbers are read leniently: " +7x" is 7, "abc" and "" are 0, and 2147483648 wraps to
    // -2147483648. In a text ':' is sent as "#." and '*' as "#+", while "%d" stays as typed.
    // SetCfg writes at least two digits a value, so 256 and -1 give 100 and FFFFFFFF.
    const BodyCase cases[] = {
        {Command::RNUM, "15", {"3", "42"}, ":0Frn3=42"},
        {Command::RNUM, "15", {"-5", "100000"}, ":0Frn-5=100000"},
        {Command::RNUM, "15", {"-3", "-42"}, ":0Frn-3=-42"},
        {Command::RNUM, "15", {" +7x", "2147483648"}, ":0Frn7=-2147483648"},
        {Command::EENUM, "1", {"2", "3"}, ":01een2=3"},
        {Command::NVNUM, "255", {"0", "-1"}, ":FFnvn0=-1"},
        {Command::EECONST, "16", {"15", "299"}, ":10eec15=299"},
        {Command::RNUM, "15", {"8"}, ":0Frn8=0"},
        {Command::RNG, "15", {"7"}, ":0Frng7"},
        {Command::EENG, "15", {"-1"}, ":0Feeng-1"},
        {Command::NVNG, "15", {"12"}, ":0Fnvng12"},
        {Command::EECONSTG, "15", {"99"}, ":0Feecg99"},
        {Command::RSTR, "15", {"2", "1", "T=12:30*5"}, ":0Frs2=1,T=12#.30#+5"},
        {Command::RSTR, "15", {"0", "0", ""}, ":0Frs0=0,"},
        {Command::RSTRS, "15", {"1", "2", "#5%d"}, ":0Frss1=2,#5%d"},
        {Command::NVSTR, "15", {"3", "4", "a, b=c"}, ":0Fnvs3=4,a, b=c"},
        {Command::EESTR,
         "15",
         {"5", "6", "\xCF\xF0\xE8\xE2\xE5\xF2"},
         ":0Fees5=6,\xCF\xF0\xE8\xE2\xE5\xF2"},
        {Command::RSTR, "15", {"7"}, ":0Frs7=0,0"},
        {Command::Mode, "255", {"3"}, ":FFmode=3"},
        {Command::SetCfg, "15", {"1", "2"}, ":0Fcfg=0102"},
        {Command::SetCfg, "15", {"31", "3"}, ":0Fcfg=1F03"},
        {Command::SetCfg, "15", {"256", "-1"}, ":0Fcfg=100FFFFFFFF"},
        {Command::SetCfg, "15", {"1"}, ":0Fcfg=0100"},
        {Command::RST, "300", {}, ":12Creboot"},
        {Command::RST, "0", {}, ":00reboot"},
        {Command::RST, "", {}, ":00reboot"},
        {Command::RST, "abc", {}, ":00reboot"},
        {Command::RST, "-1", {}, ":FFFFFFFFreboot"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Body(c.command, c.addr, c.fields), c.body) << Info(c.command).caption;
}

// The number of texts counts, not what they hold: RST has no box, so even one empty text is too
// many. DT takes its time from the context and has no box either.
TEST(Commands, MoreFieldsThanBoxesAreRejected) {
    EXPECT_THROW(Body(Command::RNG, "15", {"1", "2"}), std::invalid_argument);
    EXPECT_THROW(Body(Command::RNUM, "15", {"1", "2", "3"}), std::invalid_argument);
    EXPECT_THROW(Body(Command::RST, "15", {""}), std::invalid_argument);
    EXPECT_THROW(Body(Command::DT, "15", {"0"}), std::invalid_argument);
}

// Each builder serves one shape of body, so a command of another shape throws and no malformed
// body comes back.
TEST(Commands, BuildersRejectCommandsOfAnotherGroup) {
    EXPECT_THROW(ValueBody(Command::RNG, 15, 0, 0), std::invalid_argument);
    EXPECT_THROW(IndexBody(Command::RNUM, 15, 0), std::invalid_argument);
    EXPECT_THROW(TextBody(Command::Mode, 15, 0, 0, ""), std::invalid_argument);
}

TEST(Commands, BrightPositions) {
    const std::pair<std::int32_t, std::string_view> cases[] = {
        {101, ":0Fbr=auto"}, {100, ":0Fbr=100"}, {50, ":0Fbr=50"}, {1, ":0Fbr=1"}, {0, ":0Fbr=0"}};
    for (auto [position, body] : cases) {
        EXPECT_EQ(BrightBody(15, position), body) << position;
        // Bright has no box: its position comes from the context, so the field list stays empty.
        EXPECT_EQ(Body(Command::Bright, "15", {}, CommandContext{position, {}}), body) << position;
    }
    EXPECT_EQ(BrightBody(300, 101), ":12Cbr=auto");
}

TEST(Commands, DtSendsTheClockAsEightUnsignedDigits) {
    // The value is the seconds since 2000-01-01 in 32 bits. 2024-03-15 12:34:56 is 8840 days and
    // 45296 seconds, 763821296 or 2D86FCF0. The last second of 1999 is -1 and wraps to FFFFFFFF.
    // From 2100-02-28 23:59:59 to 2100-03-01 the value grows by 86401, because the count gives
    // 2100 a 29 February.
    const std::pair<LocalTime, std::string_view> cases[] = {
        {{2000, 1, 1, 0, 0, 0}, ":0Fdt=00000000"},   {{2024, 3, 15, 12, 34, 56}, ":0Fdt=2D86FCF0"},
        {{2068, 1, 19, 3, 14, 8}, ":0Fdt=80000000"}, {{2100, 2, 28, 23, 59, 59}, ":0Fdt=BC66DBFF"},
        {{2100, 3, 1, 0, 0, 0}, ":0Fdt=BC682D80"},   {{1999, 12, 31, 23, 59, 59}, ":0Fdt=FFFFFFFF"},
    };
    for (const auto& [time, body] : cases) {
        EXPECT_EQ(DtBody(15, time), body);
        EXPECT_EQ(Body(Command::DT, "15", {}, CommandContext{101, time}), body);
    }
    EXPECT_EQ(DtBody(0, {2000, 1, 1, 0, 0, 0}), ":00dt=00000000");
}

}  // namespace
}  // namespace brevikon
