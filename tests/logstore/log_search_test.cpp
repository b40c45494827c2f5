// SPDX-License-Identifier: GPL-3.0-or-later
// Finding text in the log's store: forward and back from a place, round the
// ends, letters of either case (Latin and Cyrillic Windows-1251), never
// across a line break, in a line longer than a chunk, and in steps of any
// size, against a plain search of the same lines.
#include "logstore/log_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace brevikon {
namespace {

// Searches a LogStore and compares results as text: a match reads "line:column-line:column",
// counted from zero with the end column one past the last character, and a missing match reads
// "none". The first three tests fill a small store and call FindInLog with a start place and a
// direction. The last one fills a store and a vector with the same random lines, derives the right
// answer from the vector with std::string::find, and drives LogSearch through Step until it
// finishes. Match and Wrapped are read only after that.
std::string Text(const LogMatch& m) {
    return std::to_string(m.from.line) + ':' + std::to_string(m.from.column) + '-' +
           std::to_string(m.to.line) + ':' + std::to_string(m.to.column);
}

std::string Found(const std::optional<LogMatch>& m) {
    return m ? Text(*m) : "none";
}

TEST(LogSearch, FindsForwardBackAndRound) {
    LogStore store;
    store.AppendLines("alpha beta\nbeta\nab\ncd\ngamma beta\n");
    struct Case {
        const char* name;
        const char* needle;
        LogPos at;
        bool forward;
        const char* want;
    };
    // The place is compared with a match's start when going forward and with its end when going
    // back. From 0:7 the match at 0:6 has already begun, so 1:0 is next; back from 4:6 the match
    // 4:6-4:10 ends too late, so 1:0-1:4 is taken. Going round can return to the match just left,
    // as "gamma" from 4:5 does.
    const Case cases[] = {
        {"forward from the start", "beta", {0, 0}, true, "0:6-0:10"},
        {"forward from inside a match", "beta", {0, 7}, true, "1:0-1:4"},
        {"forward from behind a match", "beta", {0, 10}, true, "1:0-1:4"},
        {"forward round the end", "beta", {4, 10}, true, "0:6-0:10"},
        {"forward from the very end", "alpha", {5, 0}, true, "0:0-0:5"},
        {"back from the end", "beta", {5, 0}, false, "4:6-4:10"},
        {"back from a match's start", "beta", {4, 6}, false, "1:0-1:4"},
        {"back round the start", "beta", {0, 6}, false, "4:6-4:10"},
        {"back, a match ending at the place", "beta", {1, 4}, false, "1:0-1:4"},
        {"the only match, found again round the end", "gamma", {4, 5}, true, "4:0-4:5"},
        {"the only match, back round the start", "alpha", {0, 0}, false, "0:0-0:5"},
        {"not across a line break", "bc", {0, 0}, true, "none"},
        {"not across a line break, back", "bc", {5, 0}, false, "none"},
        {"absent", "delta", {2, 1}, true, "none"},
        {"empty", "", {2, 1}, true, "none"},
        {"longer than any line", "alpha beta beta", {0, 0}, true, "none"},
        {"places beyond the text are clamped", "cd", {99, 99}, true, "3:0-3:2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Found(FindInLog(store, c.needle, true, c.at, c.forward)), c.want);
    }
}

TEST(LogSearch, LettersOfEitherCase) {
    LogStore store;
    // "Привет, МИР! Ёж ЇҐ Ў Ђ @[" in Windows-1251.
    store.AppendLine("\xCF\xF0\xE8\xE2\xE5\xF2, \xCC\xC8\xD0! \xA8\xE6 \xAF\xA5 \xA1 \x80 @[ Key");
    struct Case {
        const char* name;
        const char* needle;
        bool matchCase;
        const char* want;
    };
    // Windows-1251 has no single distance between small and capital letters: most Cyrillic pairs
    // differ by 0x20, yo (A8, B8) by 0x10, ghe (A5, B4) by 0x0F and short u (A1, A2) by 1. The
    // last row guards the reverse: "`{" lies 0x20 above "@[" just as small Latin letters lie above
    // capitals, yet must not match. Each character is one byte, so columns are byte offsets.
    const Case cases[] = {
        {"small Cyrillic finds capitals", "\xEC\xE8\xF0", false, "0:8-0:11"},
        {"but not where case matters", "\xEC\xE8\xF0", true, "none"},
        {"capitals find small letters", "\xCF\xD0\xC8\xC2\xC5\xD2", false, "0:0-0:6"},
        {"yo", "\xB8\xC6", false, "0:13-0:15"},
        {"Ukrainian yi and ghe", "\xBF\xB4", false, "0:16-0:18"},
        {"short u", "\xA2", false, "0:19-0:20"},
        {"dje", "\x90", false, "0:21-0:22"},
        {"Latin", "kEY", false, "0:26-0:29"},
        {"Latin, case matters", "kEY", true, "none"},
        {"signs are not letters", "`{", false, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Found(FindInLog(store, c.needle, c.matchCase, {}, true)), c.want);
    }
}

TEST(LogSearch, InALineLongerThanAChunk) {
    std::string line(3 * LogStore::kChunkBytes, 'a');
    // One and a half chunk lengths into the line, well away from both its ends.
    const std::size_t at = line.size() / 2 + 17;
    line.replace(at, 6, "needle");
    LogStore store;
    store.AppendLine("before needle");
    store.AppendLine(line);
    store.AppendLine("after");
    const std::string want =
        "1:" + std::to_string(at) + "-1:" + std::to_string(at + 6);
    EXPECT_EQ(Found(FindInLog(store, "NEEDLE", false, {0, 8}, true)), want);
    EXPECT_EQ(Found(FindInLog(store, "needle", true, {3, 0}, false)), want);
    // The long line's match ends at column at + 6, one past this place, so going back must skip it
    // and reach the line before.
    EXPECT_EQ(Found(FindInLog(store, "needle", true, {1, at + 5}, false)), "0:7-0:13");
}

// Every search from random places, in steps of a few bytes, a page and
// all at once, finds what a plain search of the lines finds: forward the
// first match that starts at the place or later, else the first of all;
// back the last that ends at the place or before, else the last of all.
TEST(LogSearch, AgreesWithAPlainSearchInStepsOfAnySize) {
    std::mt19937 random(17);
    // Both bounds are included: pick(5) == 0 holds about once in six, pick(1) is a coin toss, and
    // an index needs size() - 1.
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n)(random);
    };
    LogStore store;
    std::vector<std::string> lines;
    std::size_t bytes = 0;
    while (bytes < 2 * LogStore::kChunkBytes + 5000) {
        std::string line(pick(5) == 0 ? pick(3000) : pick(12), 'a');
        // Two letters only, so that needles turn up often, overlap, and have many near misses.
        for (char& c : line) c = pick(1) ? 'a' : 'B';
        store.AppendLine(line);
        bytes += line.size() + 1;
        lines.push_back(std::move(line));
    }
    // The store has an empty line after its last break; the copy needs it too, or places on that
    // line would not be tried.
    lines.emplace_back();
    ASSERT_GT(store.ChunkCount(), 2u);

    for (const char* needle : {"aBBa", "BaaaB", "aaaaaaaaaaa"}) {
        const std::size_t n = std::string(needle).size();
        std::vector<LogMatch> all;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Moving on by one character instead of n keeps overlapping matches: "BaaaBaaaB" holds
            // "BaaaB" at 0 and at 4. The list comes out in text order, which the searches from
            // either end below rely on.
            for (std::size_t c = lines[i].find(needle); c != std::string::npos;
                 c = lines[i].find(needle, c + 1)) {
                all.push_back({{i, c}, {i, c + n}});
            }
        }
        // Going round takes front() or back(), which need at least one match.
        ASSERT_FALSE(all.empty()) << needle;
        for (int q = 0; q < 12; ++q) {
            const std::size_t line = pick(lines.size() - 1);
            const LogPos at{line, pick(lines[line].size())};
            const bool forward = q % 2 == 0;
            std::optional<LogMatch> want;
            if (forward) {
                auto it = std::find_if(all.begin(), all.end(),
                                       [&](const LogMatch& m) { return m.from >= at; });
                want = it != all.end() ? *it : all.front();
            } else {
                auto it = std::find_if(all.rbegin(), all.rend(),
                                       [&](const LogMatch& m) { return m.to <= at; });
                want = it != all.rend() ? *it : all.back();
            }
            // A budget of 7 is shorter than the last needle, so a match has to be recognised
            // across steps. The result must not depend on the budget.
            for (std::size_t budget : {std::size_t{7}, std::size_t{4096}, std::size_t{1} << 30}) {
                SCOPED_TRACE(std::string(needle) + (forward ? " forward" : " back") + " from " +
                             std::to_string(at.line) + ':' + std::to_string(at.column) +
                             " in steps of " + std::to_string(budget));
                LogSearch search(store, needle, true, at, forward);
                // The count turns a search that never finishes into a failure instead of a hang.
                int steps = 0;
                while (!search.Step(store, budget)) ASSERT_LT(++steps, 1 << 24);
                ASSERT_EQ(Found(search.Match()), Found(want));
                // Going round shows in the result itself: a forward match that starts before the
                // place, or a backward one that ends behind it, can only come from the other side.
                EXPECT_EQ(search.Wrapped(), forward ? want->from < at : want->to > at);
            }
        }
    }
}

}  // namespace
}  // namespace brevikon
