// SPDX-License-Identifier: GPL-3.0-or-later
// The bound on what RE2 needs to compile a pattern is never below what it
// needs: each pattern compiled with max_mem at the bound compiles; and a
// pattern of a usual kind is not overstated past use.
#include "script/pattern_bound.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>

#include "script/pattern.h"

namespace brevikon::script {
namespace {

bool CompilesWithin(const std::string& pattern, std::size_t maxMem) {
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(static_cast<int64_t>(maxMem));
    return RE2(pattern, options).ok();
}

TEST(PatternBound, NeverBelowWhatRe2Needs) {
    const char* patterns[] = {
        // Literals, ASCII and not, escaped, in hex.
        "OK", "^OK\\[0D\\]$", "Привет мир", "\\x41\\x{10FFFF}", "a\\.b\\*c\\t", "日本語{3}",
        // Classes of every kind, alone and repeated.
        "\\pL", "\\pL{20}", "\\pL{20}999", "\\PL{5}", "\\p{Greek}+", "\\p{Cyrillic}{1,40}",
        "[\\pL\\pN\\pP]{3}", "[^a]{100}", "[[:alpha:]]{50}", "[]a-z]{9}", "[^]\\]x]+",
        ".{300}", "\\d{200}\\w{200}\\s{200}", "\\D\\W\\S", "[\\x{80}-\\x{10FFFF}]{30}",
        // Groups, alternatives, nested and counted repetition.
        "(a|b|c|\\pL){7}", "(?:(?:\\pN{3}){3}){3}", "((((x{10}){10}){3}))", "(?P<n>\\pL)+?",
        "a*b+c?d*?e+?f??", "x{0}", "x{2,}", "\\pL{00}9", "\\pL{0,01}", "(\\pL{2,5}|\\d{1,3}){4,6}", "(|a)*", "(a*)*",
        "\\b\\B\\A\\z^$", "{", "a{", "a{1", "a{,5}", "x}", "]",
        // Flags, alone and in groups.
        "(?i)\\pL{20}", "(?i)straße{4}", "(?s).{100}", "(?is)(.|\\pL){10}", "a(?i:[k-z]{30})b",
        "(?U)a+b*", "(?m)^x$", "(?-i)K{9}", "(?i)[\\pL\\pN\\pP]{2}",
    };
    ClassSizes classes;
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        ASSERT_TRUE(CompilesWithin(pattern, kPatternMaxMem * 4)) << "not a pattern to try";
        const auto bound = PatternMaxMemBound(pattern, 8 * kPatternMaxMem, classes);
        ASSERT_TRUE(bound.has_value());
        EXPECT_TRUE(CompilesWithin(pattern, *bound)) << "bound " << *bound;
    }
}

// Past the limit, or syntax the bound does not reckon with: no bound.
TEST(PatternBound, NoneWhereItCannotTell) {
    ClassSizes classes;
    for (const char* pattern : {"\\pL{100}", "(\\pL{30}){30}", "\\Qa.b\\E", "\\C", "\\0"})
        EXPECT_FALSE(PatternMaxMemBound(pattern, kPatternMaxMem, classes).has_value()) << pattern;
    // A class needing more than the limit alone is measured only that far.
    EXPECT_FALSE(classes.Of("", "\\pL", 1024).has_value());
}

// What the bound allows and what RE2 needs stay near: \pL{20} is bounded
// well within the limit, so a script of them is not held up front.
TEST(PatternBound, UsualPatternsAreNotOverstatedPastUse) {
    ClassSizes classes;
    const auto heavy = PatternMaxMemBound("\\pL{20}123", kPatternMaxMem, classes);
    ASSERT_TRUE(heavy.has_value());
    EXPECT_LT(*heavy, kPatternMaxMem / 2);
    EXPECT_FALSE(CompilesWithin("\\pL{20}123", *heavy / 2));
}

}  // namespace
}  // namespace brevikon::script
