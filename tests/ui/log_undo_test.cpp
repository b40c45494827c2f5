// SPDX-License-Identifier: GPL-3.0-or-later
// Undo and Redo give the text back exactly: removed logged lines with their
// times, and typing undone around lines logged meanwhile without a trace of
// the break a logged line put behind it.
#include <vector>

#include "log_support.h"

namespace brevikon::test {
namespace {

class LogUndoTest : public LogBoxTest {
  protected:
    // Every line's text and time.
    struct Snapshot {
        QString text;
        std::vector<std::int64_t> times;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot Take() const {
        Snapshot s{log->toPlainText(), {}};
        for (std::size_t i = 0; i < log->LineCount(); ++i) s.times.push_back(log->Store().Time(i));
        return s;
    }

    void Undo() { Key(Qt::Key_Z, Qt::ControlModifier); }
    void Redo() { Key(Qt::Key_Y, Qt::ControlModifier); }

    // Logs `text` a millisecond after the line before, so each line's time
    // is its own.
    void LogLine(const char* text) {
        RunFor(2);
        form->LogAdd(text);
    }
};

// Logged lines removed by the operator come back with their own times, and
// the lines around them keep theirs, through undo and redo in turn.
TEST_F(LogUndoTest, RemovedLinesComeBackWithTheirTimes) {
    const struct {
        const char* name;
        LogPos from, to;
        std::function<void()> remove;
    } cases[] = {
        {"whole lines with Delete", {1, 0}, {3, 0}, [this] { Key(Qt::Key_Delete); }},
        {"from inside one line into another with Cut",
         {0, 2},
         {2, 1},
         [this] { Key(Qt::Key_X, Qt::ControlModifier); }},
        {"the whole log with Backspace", {0, 0}, {4, 0}, [this] { Key(Qt::Key_Backspace); }},
        {"a line's end and the next line's start", {1, 2}, {2, 0}, [this] { Key(Qt::Key_Delete); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log->Clear();
        for (const char* line : {"A0[0D]", "A1[0D]", "A2[0D]", "A3[0D]"}) LogLine(line);
        const Snapshot before = Take();
        log->SetCaret(c.from);
        log->SetCaret(c.to, true);
        c.remove();
        const Snapshot removed = Take();
        ASSERT_NE(removed.text, before.text);

        for (int round = 0; round < 2; ++round) {
            Undo();
            EXPECT_EQ(Take(), before);
            Redo();
            EXPECT_EQ(Take(), removed);
        }
        // Shown as well: the times column has every line's time back.
        Undo();
        log->SetShowTimes(true);
        EXPECT_EQ(Take(), before);
        log->SetShowTimes(false);
    }
}

// Typing at the end, then a logged line: the logged line ends the typed line
// with a break of its own. Undoing the typing takes back exactly what was
// typed, so the logged line stands where it would have without it; redo
// brings the typing back before it.
TEST_F(LogUndoTest, UndoneTypingLeavesNoLineBehindALoggedLine) {
    const struct {
        const char* name;
        std::function<void()> type;  // at the end, after A0 and A1
        int undos;                   // to take all of it back
    } cases[] = {
        {"one run", [] { TypeText(QStringLiteral("xy")); }, 1},
        {"two runs on the line",
         [this] {
             TypeText(QStringLiteral("ab"));
             Key(Qt::Key_Left);
             Key(Qt::Key_Right);
             TypeText(QStringLiteral("xy"));
         },
         2},
        {"a line of its own, then more",
         [this] {
             TypeText(QStringLiteral("xy"));
             Key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
             TypeText(QStringLiteral("q"));
         },
         2},
        {"a paste",
         [this] {
             QApplication::clipboard()->setText(QStringLiteral("pasted"));
             Key(Qt::Key_V, Qt::ControlModifier);
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log->Clear();
        LogLine("A0");
        LogLine("A1");
        const Snapshot start = Take();
        c.type();
        const Snapshot typed = Take();

        LogLine("C0");
        const Snapshot logged = Take();
        ASSERT_EQ(logged.text, typed.text + QStringLiteral("\nC0\n"));
        for (int i = 0; i < c.undos; ++i) Undo();
        EXPECT_FALSE(log->CanUndo());
        EXPECT_EQ(log->toPlainText(), QStringLiteral("A0\nA1\nC0\n"));
        // C0 keeps its time on the line it moved to.
        const Snapshot undone = Take();
        ASSERT_EQ(undone.times.size(), 4u);
        EXPECT_EQ(undone.times[2], logged.times.end()[-2]);
        EXPECT_EQ(std::vector<std::int64_t>(undone.times.begin(), undone.times.begin() + 2),
                  std::vector<std::int64_t>(start.times.begin(), start.times.begin() + 2));

        for (int i = 0; i < c.undos; ++i) Redo();
        EXPECT_EQ(Take(), logged);
        for (int i = 0; i < c.undos; ++i) Undo();
        EXPECT_EQ(Take(), undone);
    }
}

// Typing removed, then a logged line takes the emptied last line: undoing
// the removal puts the typing back on a line of its own before the logged
// line, which keeps its time.
TEST_F(LogUndoTest, ALoggedLineOnAnEmptiedLineMovesDownWhenTheTextComesBack) {
    LogLine("A0");
    TypeText(QStringLiteral("xy"));
    log->SetCaret({1, 0});
    log->SetCaret({1, 2}, true);
    Key(Qt::Key_Delete);
    LogLine("C0");
    const Snapshot logged = Take();
    ASSERT_EQ(logged.text, QStringLiteral("A0\nC0\n"));

    Undo();
    EXPECT_EQ(log->toPlainText(), QStringLiteral("A0\nxy\nC0\n"));
    EXPECT_EQ(log->Store().Time(1), LogStore::kNoTime);
    EXPECT_EQ(log->Store().Time(2), logged.times[1]);
    Redo();
    EXPECT_EQ(Take(), logged);
    Undo();
    Undo();
    EXPECT_EQ(Take(), logged);
}

// The break stays where the text before it is the operator's own doing
// after the logged line came.
TEST_F(LogUndoTest, ABreakStaysWhenTheLineWasEmptiedAfterTheLoggedLine) {
    LogLine("A0");
    TypeText(QStringLiteral("xy"));
    LogLine("C0");
    // The typed line emptied and typed at again, after C0 came.
    log->SetCaret({1, 0});
    log->SetCaret({1, 2}, true);
    Key(Qt::Key_Delete);
    TypeText(QStringLiteral("q"));
    ASSERT_EQ(log->toPlainText(), QStringLiteral("A0\nq\nC0\n"));
    Undo();
    EXPECT_EQ(log->toPlainText(), QStringLiteral("A0\n\nC0\n"));
    Undo();
    EXPECT_EQ(log->toPlainText(), QStringLiteral("A0\nxy\nC0\n"));
    Undo();
    EXPECT_EQ(log->toPlainText(), QStringLiteral("A0\nC0\n"));
}

// An edit that removed the break with text around it, undone, gives the
// break back to the typing before it.
TEST_F(LogUndoTest, ABreakRemovedWithTextComesBackWithIt) {
    LogLine("A0");
    TypeText(QStringLiteral("xy"));
    LogLine("C0");
    LogLine("C1");
    log->SetCaret({1, 1});
    log->SetCaret({2, 1}, true);
    Key(Qt::Key_Delete);
    ASSERT_EQ(log->toPlainText(), QStringLiteral("A0\nx0\nC1\n"));
    Undo();
    EXPECT_EQ(log->toPlainText(), QStringLiteral("A0\nxy\nC0\nC1\n"));
    Undo();
    EXPECT_EQ(log->toPlainText(), QStringLiteral("A0\nC0\nC1\n"));
    Redo();
    Redo();
    EXPECT_EQ(log->toPlainText(), QStringLiteral("A0\nx0\nC1\n"));
}

}  // namespace
}  // namespace brevikon::test
