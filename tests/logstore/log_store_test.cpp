// SPDX-License-Identifier: GPL-3.0-or-later
// The log's text store against a plain string holding the same text: appends
// as the log makes them, the operator's edits, emptying, the line index over
// many chunks, long lines, and bytes of every value.
#include "logstore/log_store.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace brevikon {
namespace {

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> lines(1);
    for (char c : text) {
        if (c == '\n') {
            lines.emplace_back();
        } else {
            lines.back().push_back(c);
        }
    }
    return lines;
}

// Equal texts; else where they part, without printing megabytes.
::testing::AssertionResult Same(std::string_view got, std::string_view want) {
    if (got == want) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return ::testing::AssertionFailure()
           << "sizes " << got.size() << " and " << want.size() << ", first difference at " << at
           << ": \"" << got.substr(at, 20) << "\" instead of \"" << want.substr(at, 20) << '"';
}

// Every line, the line count, the size and the whole text agree with `text`.
void ExpectText(const LogStore& store, const std::string& text) {
    const std::vector<std::string> lines = Split(text);
    ASSERT_EQ(store.LineCount(), lines.size());
    EXPECT_EQ(store.Size(), text.size());
    EXPECT_EQ(store.Empty(), text.empty());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_TRUE(Same(store.Line(i), lines[i])) << "line " << i;
    }
    EXPECT_TRUE(Same(store.Text(), text));
}

// One step of a case: an appended line, or an edit (from, to, text).
struct Step {
    enum Kind { kAppend, kAppendMany, kReplace, kClear } kind;
    std::string text;
    LogPos from{};
    LogPos to{};
};

Step Append(std::string line) {
    return {Step::kAppend, std::move(line)};
}
Step AppendMany(std::string lines) {
    return {Step::kAppendMany, std::move(lines)};
}
Step Replace(LogPos from, LogPos to, std::string text) {
    return {Step::kReplace, std::move(text), from, to};
}
Step Clear() {
    return {Step::kClear, {}};
}

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string text;   // the whole text after the steps
    LogPos lastReturn;  // what the last Replace returned
};

TEST(LogStore, AppendsAndEdits) {
    const Case cases[] = {
        {"new store", {}, "", {}},
        {"one line", {Append("a")}, "a\n", {}},
        {"empty lines count", {Append(""), Append("")}, "\n\n", {}},
        {"lines follow each other",
         {Append("first"), Append("x"), Append("last")},
         "first\nx\nlast\n",
         {}},
        {"typed text keeps its own line",
         {Replace({0, 0}, {0, 0}, "note"), Append("frame")},
         "note\nframe\n",
         {0, 4}},
        {"typed text ended by a break",
         {Replace({0, 0}, {0, 0}, "note\n"), Append("frame")},
         "note\nframe\n",
         {1, 0}},
        {"typed blank line stays",
         {Replace({0, 0}, {0, 0}, "a\n\n"), Append("frame")},
         "a\n\nframe\n",
         {2, 0}},
        {"typing after a logged line",
         {Append("f"), Replace({1, 0}, {1, 0}, "x"), Append("f")},
         "f\nx\nf\n",
         {1, 1}},
        {"a line break inside a line", {Append("a\nb")}, "a\nb\n", {}},
        {"append many", {AppendMany("a\nbb\n\nc\n")}, "a\nbb\n\nc\n", {}},
        {"append many, last without break", {AppendMany("a\nb")}, "a\nb\n", {}},
        {"insert inside a line",
         {Append("abcd"), Replace({0, 2}, {0, 2}, "XY")},
         "abXYcd\n",
         {0, 4}},
        {"insert a break", {Append("abcd"), Replace({0, 2}, {0, 2}, "\n")}, "ab\ncd\n", {1, 0}},
        {"insert lines",
         {Append("abcd"), Replace({0, 1}, {0, 1}, "1\n2\n3")},
         "a1\n2\n3bcd\n",
         {2, 1}},
        {"remove inside a line", {Append("abcdef"), Replace({0, 1}, {0, 4}, "")}, "aef\n", {0, 1}},
        {"remove across lines",
         {AppendMany("one\ntwo\nthree\n"), Replace({0, 2}, {2, 3}, "")},
         "onee\n",
         {0, 2}},
        {"remove a line break",
         {AppendMany("ab\ncd\n"), Replace({0, 2}, {1, 0}, "")},
         "abcd\n",
         {0, 2}},
        {"replace across lines",
         {AppendMany("ab\ncd\nef\n"), Replace({0, 1}, {2, 1}, "X\nY")},
         "aX\nYf\n",
         {1, 1}},
        {"ends in either order",
         {AppendMany("ab\ncd\n"), Replace({1, 1}, {0, 1}, "-")},
         "a-d\n",
         {0, 2}},
        {"places beyond the text are clamped",
         {AppendMany("ab\ncd\n"), Replace({0, 99}, {99, 99}, "!")},
         "ab!",
         {0, 3}},
        {"remove everything", {AppendMany("ab\ncd\n"), Replace({0, 0}, {2, 0}, "")}, "", {0, 0}},
        {"edit an empty store", {Replace({3, 3}, {4, 4}, "")}, "", {0, 0}},
        {"clear", {Append("a"), Replace({1, 0}, {1, 0}, "typed"), Clear()}, "", {1, 5}},
        {"after clear", {Append("a"), Clear(), Append("b")}, "b\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogStore store;
        LogPos returned{};
        for (const Step& s : c.steps) {
            switch (s.kind) {
                case Step::kAppend:
                    store.AppendLine(s.text);
                    break;
                case Step::kAppendMany:
                    store.AppendLines(s.text);
                    break;
                case Step::kReplace:
                    returned = store.Replace(s.from, s.to, s.text);
                    break;
                case Step::kClear:
                    store.Clear();
                    break;
            }
        }
        ExpectText(store, c.text);
        EXPECT_EQ(returned, c.lastReturn);
    }
}

TEST(LogStore, TextOfARange) {
    LogStore store;
    store.AppendLines("zero\none\ntwo\n");
    struct Range {
        LogPos from, to;
        const char* text;
    };
    const Range ranges[] = {
        {{0, 0}, {0, 4}, "zero"},       {{0, 2}, {1, 1}, "ro\no"}, {{1, 3}, {0, 2}, "ro\none"},
        {{1, 0}, {3, 0}, "one\ntwo\n"}, {{2, 1}, {2, 1}, ""},      {{0, 9}, {1, 9}, "\none"},
        {{5, 0}, {9, 9}, ""},
    };
    for (const Range& r : ranges) {
        EXPECT_EQ(store.Text(r.from, r.to), r.text)
            << r.from.line << ':' << r.from.column << ".." << r.to.line << ':' << r.to.column;
    }
}

// Lines of every byte value but the line break come back as they went in.
TEST(LogStore, KeepsEveryWindows1251Byte) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        if (b != '\n') all.push_back(static_cast<char>(b));
    }
    LogStore store;
    store.AppendLine(all);
    store.AppendLine("\xC0\xC1 \xE0\xFF \xA8\xB8 \x98");
    store.Insert({1, 2}, "\xCF\xF0\xE8");
    ExpectText(store, all + "\n\xC0\xC1\xCF\xF0\xE8 \xE0\xFF \xA8\xB8 \x98\n");
}

// Enough lines for many chunks: the index finds every line, also at the
// seams between chunks, and costs a few bytes a line.
TEST(LogStore, IndexesLinesOverManyChunks) {
    constexpr std::size_t kLines = 400000;
    LogStore store;
    std::string model;
    char line[32];
    for (std::size_t i = 0; i < kLines; ++i) {
        std::snprintf(line, sizeof line, "%09zu[0D]", i);
        store.AppendLine(line);
        model += line;
        model += '\n';
    }
    EXPECT_GT(store.ChunkCount(), 3u);
    ExpectText(store, model);
    // 13 bytes of text and 4 of index per line, and chunks of whole lines.
    EXPECT_LT(store.ReservedBytes(), kLines * 17 + 2 * store.ChunkCount() * LogStore::kChunkBytes);

    store.Clear();
    EXPECT_EQ(store.ReservedBytes(), 0u);
    ExpectText(store, "");
}

// A line longer than a chunk gets one of its own; edits inside it and
// lines around it keep everything in place.
TEST(LogStore, LongLines) {
    const std::string longLine(3 * LogStore::kChunkBytes + 123, 'L');
    LogStore store;
    store.AppendLine("before");
    store.AppendLine(longLine);
    store.AppendLine("after");
    std::string model = "before\n" + longLine + "\nafter\n";
    ExpectText(store, model);

    store.Insert({1, 5}, "X");
    model.insert(7 + 5, "X");
    ExpectText(store, model);
    // The last three bytes of the long line (one more since the insertion),
    // its break and two bytes of the next.
    store.Remove({1, longLine.size() - 2}, {2, 2});
    model.erase(7 + longLine.size() - 2, 3 + 1 + 2);
    ExpectText(store, model);
    store.Insert({0, 6}, std::string(LogStore::kChunkBytes, 'M') + "\n");
    model.insert(6, std::string(LogStore::kChunkBytes, 'M') + "\n");
    ExpectText(store, model);
}

// Random edits and appends against a plain string; lines are long enough
// that the text spreads over several chunks.
TEST(LogStore, RandomEditsAgreeWithAString) {
    std::mt19937 random(8);
    LogStore store;
    std::string model;
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n)(random);
    };
    auto offset = [&](LogPos p) {
        const std::vector<std::string> lines = Split(model);
        std::size_t at = 0;
        for (std::size_t i = 0; i < p.line; ++i) at += lines[i].size() + 1;
        return at + p.column;
    };
    auto randomText = [&] {
        std::string t(pick(3) == 0 ? pick(400000) : pick(12), 'a');
        for (char& c : t) c = pick(8) == 0 ? '\n' : static_cast<char>('a' + pick(25));
        return t;
    };
    for (int step = 0; step < 80; ++step) {
        SCOPED_TRACE(step);
        const std::size_t what = pick(9);
        if (what == 0 && pick(10) == 0) {
            store.Clear();
            model.clear();
        } else if (what <= 3) {
            std::string line = randomText();
            std::erase(line, '\n');
            store.AppendLine(line);
            if (!model.empty() && model.back() != '\n') model += '\n';
            model += line + '\n';
        } else {
            const std::vector<std::string> lines = Split(model);
            LogPos from{pick(lines.size() - 1), 0};
            from.column = pick(lines[from.line].size());
            LogPos to = from;
            if (pick(1)) {
                to.line = std::min(lines.size() - 1, from.line + pick(3));
                to.column = pick(lines[to.line].size());
            }
            const std::string text = what <= 6 ? randomText() : std::string();
            const std::size_t a = std::min(offset(from), offset(to));
            const std::size_t b = std::max(offset(from), offset(to));
            const LogPos behind = store.Replace(from, to, text);
            model.replace(a, b - a, text);
            EXPECT_EQ(offset(behind), a + text.size());
        }
        ASSERT_NO_FATAL_FAILURE(ExpectText(store, model));
    }
}

}  // namespace
}  // namespace brevikon
