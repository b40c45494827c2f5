// SPDX-License-Identifier: GPL-3.0-or-later
// What brevikon-cli echoes in messages and writes in JSON.
#include "script/text.h"

#include <gtest/gtest.h>

#include <string>

namespace brevikon::script {
namespace {

TEST(QuoteArg, CutsLongValuesAndShowsBytesThatAreNotUtf8) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", "\"\""},
        {"ZARVO", "\"ZARVO\""},
        {std::string(40, 'a'), "\"" + std::string(40, 'a') + "\""},
        {std::string(41, 'a'), "\"" + std::string(40, 'a') + "…\""},
        {std::string(131072, 'x'), "\"" + std::string(40, 'x') + "…\""},
        // Characters, not bytes, are counted.
        {"Привет, мир! Привет, мир! Привет, мир! Привет",
         "\"Привет, мир! Привет, мир! Привет, мир! П…\""},
        {"a\xFF"
         "b",
         "\"a\\xFFb\""},
        {"\xD0", "\"\\xD0\""},                             // cut short
        {"\xC0\xAF", "\"\\xC0\\xAF\""},                    // overlong '/'
        {"\xED\xA0\x80", "\"\\xED\\xA0\\x80\""},           // a surrogate
        {"\xF4\x90\x80\x80", "\"\\xF4\\x90\\x80\\x80\""},  // above U+10FFFF
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},      // a four-byte character stays
        {"a\nb\rc\td\x7F", "\"a\\x0Ab\\x0Dc\\x09d\\x7F\""},
        {"\xC2\x85", "\"\\xC2\\x85\""},  // a C1 control
        {std::string(39, 'a') + "\xFF\xFF", "\"" + std::string(39, 'a') + "\\xFF…\""},
    };
    for (const auto& c : cases) EXPECT_EQ(QuoteArg(c.in), c.out);
}

TEST(JsonString, EscapesQuotesBackslashesAndControlCharacters) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", R"("")"},
        {":0Frn3=42*90", R"(":0Frn3=42*90")"},
        {R"(say "hi" \ ok)", R"("say \"hi\" \\ ok")"},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"\r\n\t\x1F", R"("\u000D\u000A\u0009\u001F")"},
        // DEL would reach a terminal raw.
        {"Привет\x7F", R"("Привет\u007F")"},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonString(c.in), c.out);
}

}  // namespace
}  // namespace brevikon::script
