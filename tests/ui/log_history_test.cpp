// SPDX-License-Identifier: GPL-3.0-or-later
// The undo history over the log store, driven by random runs of edits,
// logged lines, undos and redos: undoing everything and redoing it again
// gives back the very text and every line's time, whatever logged lines
// came in between.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "logstore/log_store.h"
#include "logview/LogHistory.h"

namespace brevikon::test {
namespace {

// The text and every line's time.
std::string Snapshot(const LogStore& store) {
    std::string s = store.Text();
    for (std::size_t i = 0; i < store.LineCount(); ++i) s += '|' + std::to_string(store.Time(i));
    return s;
}

TEST(LogHistory, UndoingAllAndRedoingAllGivesTheTextAndTimesBack) {
    for (unsigned seed = 0; seed < 400; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const auto below = [&](std::size_t n) { return n == 0 ? 0 : rng() % n; };
        LogStore store;
        LogHistory history;
        std::int64_t clock = 0;
        const auto somewhere = [&] {
            const std::size_t line = below(store.LineCount());
            return LogPos{line, below(store.Line(line).size() + 1)};
        };
        for (int step = 0; step < 120; ++step) {
            switch (below(6)) {
                case 0:
                case 1: {  // the operator's edit: typed, pasted or deleted text
                    LogPos from = somewhere(), to = somewhere();
                    if (to < from) std::swap(from, to);
                    std::string text;
                    for (std::size_t i = below(5); i > 0; --i) text += "ab\n"[below(3)];
                    LogHistory::Edit edit{
                        from, store.Text(from, to), text, from, from, below(2) == 0, {}, {}, 0};
                    for (std::size_t line = from.line; line <= to.line; ++line)
                        edit.removedTimes.push_back(store.Time(line));
                    store.Replace(from, to, text);
                    history.Record(std::move(edit), store);
                    break;
                }
                case 2: {  // a logged line
                    const LogPos end = store.End();
                    history.NoteLoggedLine(end, store.Time(end.line), ++clock);
                    store.AppendLine("L", clock);
                    break;
                }
                case 3:
                    if (history.CanUndo()) history.Undo(store);
                    break;
                case 4:
                    if (history.CanRedo()) history.Redo(store);
                    break;
                default:
                    history.Seal();
            }
        }
        while (history.CanRedo()) history.Redo(store);
        const std::string top = Snapshot(store);
        while (history.CanUndo()) history.Undo(store);
        while (history.CanRedo()) history.Redo(store);
        ASSERT_EQ(Snapshot(store), top);
    }
}

}  // namespace
}  // namespace brevikon::test
