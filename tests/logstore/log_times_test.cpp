// SPDX-License-Identifier: GPL-3.0-or-later
// Times kept with the log's lines: given with every appended line, none for
// typed lines, kept through the operator's edits while a line's start stays,
// and across chunks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logstore/log_store.h"

namespace brevikon {
namespace {

constexpr std::int64_t kNone = LogStore::kNoTime;

std::vector<std::int64_t> Times(const LogStore& store) {
    std::vector<std::int64_t> times;
    for (std::size_t i = 0; i < store.LineCount(); ++i) times.push_back(store.Time(i));
    return times;
}

TEST(LogTimes, AppendedLinesKeepTheirTimes) {
    LogStore store;
    EXPECT_EQ(Times(store), std::vector<std::int64_t>{kNone});
    store.AppendLine("a", 100);
    store.AppendLines("b\nc\n", 200);
    store.AppendLine("x\ny", 300);
    EXPECT_EQ(Times(store), (std::vector<std::int64_t>{100, 200, 200, 300, 300, kNone}));
    // A typed line without a break keeps its own line, and no time.
    store.Insert(store.End(), "typed");
    store.AppendLine("d", 400);
    EXPECT_EQ(store.Text(), "a\nb\nc\nx\ny\ntyped\nd\n");
    EXPECT_EQ(Times(store),
              (std::vector<std::int64_t>{100, 200, 200, 300, 300, kNone, 400, kNone}));
    EXPECT_EQ(store.Time(99), kNone);
    store.Clear();
    EXPECT_EQ(Times(store), std::vector<std::int64_t>{kNone});
}

TEST(LogTimes, EditsKeepATimeWithItsLinesStart) {
    struct Case {
        const char* name;
        LogPos from, to;
        const char* text;
        const char* after;
        std::vector<std::int64_t> times;
    };
    // Three logged lines "one", "two", "three" at 1, 2, 3.
    const Case cases[] = {
        {"typing inside a line", {1, 1}, {1, 1}, "X", "one\ntXwo\nthree\n", {1, 2, 3, kNone}},
        {"typing at a line's start", {1, 0}, {1, 0}, "X", "one\nXtwo\nthree\n", {1, 2, 3, kNone}},
        {"a break inside a line", {1, 1}, {1, 1}, "\n", "one\nt\nwo\nthree\n",
         {1, 2, kNone, 3, kNone}},
        {"a break at a line's start", {1, 0}, {1, 0}, "\n", "one\n\ntwo\nthree\n",
         {1, kNone, 2, 3, kNone}},
        {"typed lines before a line", {1, 0}, {1, 0}, "p\nq\n", "one\np\nq\ntwo\nthree\n",
         {1, kNone, kNone, 2, 3, kNone}},
        {"whole lines removed", {0, 0}, {2, 0}, "", "three\n", {3, kNone}},
        {"lines joined", {0, 3}, {1, 0}, "", "onetwo\nthree\n", {1, 3, kNone}},
        {"a line's start removed with the line before", {0, 1}, {1, 1}, "", "owo\nthree\n",
         {1, 3, kNone}},
        {"everything replaced", {0, 0}, {3, 0}, "new", "new", {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogStore store;
        store.AppendLine("one", 1);
        store.AppendLine("two", 2);
        store.AppendLine("three", 3);
        store.Replace(c.from, c.to, c.text);
        EXPECT_EQ(store.Text(), c.after);
        EXPECT_EQ(Times(store), c.times);
    }
}

// Times stay with their lines over many chunks, also where an edit rebuilds
// the chunks around it, and cost a few bytes a line.
TEST(LogTimes, OverManyChunks) {
    constexpr std::size_t kLines = 300000;
    LogStore store;
    for (std::size_t i = 0; i < kLines; ++i) {
        store.AppendLine("123456789", static_cast<std::int64_t>(i) * 7 - 1000);
    }
    ASSERT_GT(store.ChunkCount(), 2u);
    // An edit too big to be made in place, across the seam of two chunks.
    const LogStore::Block first = store.BlockOf(0);
    const std::size_t seam = first.firstLine + first.lineCount;
    store.Replace({seam - 1, 3}, {seam, 2}, std::string(LogStore::kChunkBytes / 2, 'x'));
    for (std::size_t i = 0; i + 1 < store.LineCount(); ++i) {
        const std::size_t original = i < seam ? i : i + 1;
        ASSERT_EQ(store.Time(i), static_cast<std::int64_t>(original) * 7 - 1000) << i;
    }
    // The whole log within 32 bytes a 9-byte line.
    EXPECT_LT(store.ReservedBytes(), kLines * 32);
}

}  // namespace
}  // namespace brevikon
