// SPDX-License-Identifier: GPL-3.0-or-later
// The memo's habits in the log box: Home/End within the display row, a drag
// held past the edge, the blinking caret, word delete, undo and redo of the
// operator's edits with lines added meanwhile, triple-click, middle-click.
#include <string>

#include "log_support.h"

namespace brevikon::test {
namespace {

class LogHabitsTest : public LogBoxTest {};

// A line of words wrapped into several rows: Home and End keep to the row
// the caret is on, Ctrl+Home and Ctrl+End go to the ends of the text.
TEST_F(LogHabitsTest, HomeAndEndKeepToTheDisplayRow) {
    std::string words;
    for (int i = 0; i < 60; ++i) words += "word" + std::to_string(i) + ' ';
    form->LogAdd("first");
    form->LogAdd(words);
    ASSERT_GE(log->RowCount(1), 4);
    const QRect area = log->TextArea();
    // The caret in the middle of the second row.
    log->SetCaret({1, 0});
    Key(Qt::Key_Down);
    Key(Qt::Key_Right);
    Key(Qt::Key_Right);
    const int rowY = log->CaretRect().top();
    ASSERT_GT(rowY, log->PosRect({1, 0}).top());

    Key(Qt::Key_Home);
    const LogPos home = log->Caret();
    EXPECT_EQ(home.line, 1u);
    EXPECT_GT(home.column, 0u);
    EXPECT_EQ(log->CaretRect().top(), rowY);
    EXPECT_EQ(log->CaretRect().left(), area.left());
    EXPECT_LT(log->PosRect({1, home.column - 1}).top(), rowY);  // the row above ends there

    // End: behind the row's last character, which is where the next row
    // starts; the caret shows at this row's end.
    Key(Qt::Key_End);
    const LogPos end = log->Caret();
    EXPECT_EQ(log->CaretRect().top(), rowY);
    EXPECT_GT(log->CaretRect().left(), area.left());
    EXPECT_GT(log->PosRect(end).top(), rowY);
    EXPECT_EQ(log->PosRect({1, end.column - 1}).top(), rowY);
    // Shift+Home selects back to the row's start, Shift+End from there the
    // whole row.
    Key(Qt::Key_Home, Qt::ShiftModifier);
    EXPECT_EQ(log->Caret(), home);
    EXPECT_EQ(log->Anchor(), end);
    Key(Qt::Key_Home);
    Key(Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(log->SelectedText(),
              log->LineText(1).mid(static_cast<qsizetype>(home.column),
                                   static_cast<qsizetype>(end.column - home.column)));
    // Up and Down from the row's end keep to the rows' ends.
    Key(Qt::Key_Up);
    EXPECT_LT(log->CaretRect().top(), rowY);
    Key(Qt::Key_Down);
    EXPECT_EQ(log->CaretRect().top(), rowY);

    // On the last row End goes to the line's end.
    Key(Qt::Key_Down, Qt::NoModifier);
    log->SetCaret({1, words.size() - 3});
    Key(Qt::Key_End);
    EXPECT_EQ(log->Caret(), (LogPos{1, words.size()}));
    Key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(log->Caret(), (LogPos{0, 0}));
    Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(log->Caret(), (LogPos{2, 0}));
}

// A drag held below the box scrolls on with no further mouse moves, faster
// the further away the mouse is, and stops with the button's release.
TEST_F(LogHabitsTest, DragPastTheEdgeScrollsWhileTheButtonIsHeld) {
    for (int i = 0; i < 500; ++i) form->LogAdd("line " + std::to_string(i));
    Key(Qt::Key_Home, Qt::ControlModifier);
    const QRect area = log->TextArea();
    const int row = log->CaretRect().height();
    Mouse(QEvent::MouseButtonPress, At({1, 2}), Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, QPoint(area.center().x(), area.bottom() + 2), Qt::NoButton,
          Qt::LeftButton);
    const std::size_t near = log->TopLine();
    EXPECT_EQ(near, 1u);  // one row at once, close to the edge
    ASSERT_TRUE(WaitFor([&] { return log->TopLine() >= near + 3; }));

    const std::size_t before = log->TopLine();
    Mouse(QEvent::MouseMove, QPoint(area.center().x(), area.bottom() + 8 * row), Qt::NoButton,
          Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return log->TopLine() != before; }));
    EXPECT_GE(log->TopLine(), before + 8);  // many rows a step, far from it
    ASSERT_TRUE(WaitFor([&] { return log->TopLine() >= before + 40; }));
    // The selection runs from the press to the bottom row shown.
    EXPECT_EQ(log->Anchor(), (LogPos{1, 2}));
    EXPECT_GT(log->Caret().line, log->TopLine());

    Mouse(QEvent::MouseButtonRelease, QPoint(area.center().x(), area.bottom() + 8 * row),
          Qt::LeftButton, Qt::NoButton);
    const std::size_t released = log->TopLine();
    RunFor(4 * TLogView::kAutoScrollMs);
    EXPECT_EQ(log->TopLine(), released);

    // Above the top it scrolls back up.
    Mouse(QEvent::MouseButtonPress, At({released + 2, 0}), Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, QPoint(area.center().x(), area.top() - 3), Qt::NoButton,
          Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return log->TopLine() + 3 <= released; }));
    EXPECT_LT(log->Caret(), log->Anchor());
    Mouse(QEvent::MouseButtonRelease, QPoint(area.center().x(), area.top() - 3), Qt::LeftButton,
          Qt::NoButton);
}

TEST_F(LogHabitsTest, CtrlBackspaceAndCtrlDeleteDeleteAWord) {
    struct Case {
        const char* name;
        std::size_t column;
        int key;
        const char* left;
        std::size_t caret;
    };
    // In "alpha beta, gamma".
    const Case cases[] = {
        {"ctrl+backspace behind a word", 10, Qt::Key_Backspace, "alpha , gamma", 6},
        {"ctrl+backspace inside a word", 8, Qt::Key_Backspace, "alpha ta, gamma", 6},
        {"ctrl+backspace behind blanks", 12, Qt::Key_Backspace, "alpha gamma", 6},
        {"ctrl+delete before a word", 6, Qt::Key_Delete, "alpha gamma", 6},
        {"ctrl+delete inside a word", 1, Qt::Key_Delete, "abeta, gamma", 1},
        {"ctrl+delete before the last word", 12, Qt::Key_Delete, "alpha beta, ", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->Clear();
        TypeText(QStringLiteral("alpha beta, gamma"));
        log->SetCaret({0, c.column});
        Key(c.key, Qt::ControlModifier);
        EXPECT_EQ(log->LineText(0), QString::fromLatin1(c.left));
        EXPECT_EQ(log->Caret(), (LogPos{0, c.caret}));
    }
    // With a selection, the selection goes.
    log->SetCaret({0, 0});
    log->SetCaret({0, 2}, true);
    Key(Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(log->LineText(0), QStringLiteral("pha beta, "));
}

// Each of the operator's edits is undone and redone with a logged line added
// after it, which stays.
TEST_F(LogHabitsTest, UndoAndRedoAcrossAnAddedLine) {
    const struct {
        const char* name;
        std::function<void()> edit;
    } edits[] = {
        {"typing",
         [this] {
             log->SetCaret({0, 3});
             TypeText(QStringLiteral(" and more"));  // one undo for the run
         }},
        {"a paste over a selection",
         [this] {
             log->SetCaret({0, 1});
             log->SetCaret({1, 2}, true);
             QApplication::clipboard()->setText(U("X\r\nЙ"));
             Key(Qt::Key_V, Qt::ControlModifier);
         }},
        {"delete of a selection",
         [this] {
             log->SetCaret({1, 1});
             log->SetCaret({0, 2}, true);
             Key(Qt::Key_Delete);
         }},
        {"enter and backspace",
         [this] {
             log->SetCaret({1, 2});
             Key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
             Key(Qt::Key_Backspace);
             Key(Qt::Key_Backspace);
         }},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.name);
        log->Clear();
        form->LogAdd("one");
        form->LogAdd("two");
        const QString before = log->toPlainText();
        e.edit();
        const QString after = log->toPlainText();
        const LogPos caretAfter = log->Caret();
        ASSERT_NE(after, before);
        form->LogAdd("logged");
        ASSERT_TRUE(log->CanUndo());

        // Back to the text before the edit, the logged line after it.
        int undos = 0;
        while (log->CanUndo()) {
            Key(Qt::Key_Z, Qt::ControlModifier);
            ++undos;
        }
        EXPECT_EQ(log->toPlainText(), before + QStringLiteral("logged\n"));
        Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        for (int i = 1; i < undos; ++i) Key(Qt::Key_Y, Qt::ControlModifier);
        EXPECT_FALSE(log->CanRedo());
        EXPECT_EQ(log->toPlainText(), after + QStringLiteral("logged\n"));
        EXPECT_EQ(log->Caret(), caretAfter);
    }
}

TEST_F(LogHabitsTest, TypedRunIsUndoneInOneGoAndANewEditForgetsTheRedo) {
    TypeText(QStringLiteral("abc"));
    Key(Qt::Key_Left);
    TypeText(QStringLiteral("12"));
    EXPECT_EQ(log->toPlainText(), QStringLiteral("ab12c"));
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(log->toPlainText(), QStringLiteral("abc"));
    EXPECT_EQ(log->Caret(), (LogPos{0, 2}));
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(log->toPlainText(), QString());
    EXPECT_FALSE(log->CanUndo());
    Key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(log->toPlainText(), QStringLiteral("abc"));
    TypeText(QStringLiteral("d"));
    EXPECT_FALSE(log->CanRedo());
    // Clear forgets the history: its places are gone.
    log->Clear();
    EXPECT_FALSE(log->CanUndo());
}

// The history keeps its bound: a huge delete cannot be undone, and what came
// before it neither, but the text is right and nothing breaks.
TEST_F(LogHabitsTest, HistoryStaysBounded) {
    TypeText(QStringLiteral("x"));
    std::string lines;
    for (int i = 0; i < 2000000; ++i) lines += "123456789\n";
    log->AppendLines(lines);
    Key(Qt::Key_A, Qt::ControlModifier);
    Key(Qt::Key_Delete);
    EXPECT_TRUE(log->Store().Empty());
    EXPECT_FALSE(log->CanUndo());
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(log->Store().Empty());
}

TEST_F(LogHabitsTest, UndoAndRedoAreTheMenusFirstEntries) {
    form->LogAdd("abc");
    QList<Entry> entries = ContextMenu();
    ASSERT_GE(entries.size(), 2);
    EXPECT_EQ(entries[0], (Entry{QStringLiteral("Undo"), false, false}));
    EXPECT_EQ(entries[1], (Entry{QStringLiteral("Redo"), false, false}));
    Key(Qt::Key_D, Qt::NoModifier, QStringLiteral("d"));
    entries = ContextMenu(QStringLiteral("Undo"));
    EXPECT_EQ(entries[0], (Entry{QStringLiteral("Undo"), true, false}));
    EXPECT_EQ(log->toPlainText(), QStringLiteral("abc\n"));
    entries = ContextMenu(QStringLiteral("Redo"));
    EXPECT_EQ(entries[1], (Entry{QStringLiteral("Redo"), true, false}));
    EXPECT_EQ(log->toPlainText(), QStringLiteral("abc\nd"));
}

TEST_F(LogHabitsTest, TripleClickSelectsTheLine) {
    form->LogAdd("abc def ghi");
    form->LogAdd("next");
    const QPoint at = At({0, 5});
    Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    Mouse(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(log->SelectedText(), QStringLiteral("def"));
    Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    // With its line break, so that it pastes as a line.
    EXPECT_EQ(log->SelectedText(), QStringLiteral("abc def ghi\n"));
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("abc def ghi\n"));
    // A fourth click is a click again.
    Mouse(QEvent::MouseButtonPress, At({1, 2}), Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, At({1, 2}), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(log->HasSelection());
    EXPECT_EQ(log->Caret(), (LogPos{1, 2}));
}

// The last line has no line break to take; a line in the bottom row is
// selected without scrolling the view.
TEST_F(LogHabitsTest, TripleClickOnTheLastAndTheBottomLine) {
    for (int i = 0; i < 100; ++i) form->LogAdd("line " + std::to_string(i));
    const auto tripleClick = [&](LogPos pos) {
        const QPoint at = At(pos);
        Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        Mouse(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    };
    const std::size_t last = log->LineCount() - 1;
    TypeText(QStringLiteral("typed"));
    tripleClick({last, 2});
    EXPECT_EQ(log->SelectedText(), QStringLiteral("typed"));

    Key(Qt::Key_Home, Qt::ControlModifier);
    const std::size_t top = log->TopLine();
    std::size_t bottom = top;
    while (!log->PosRect({bottom + 1, 0}).isNull()) ++bottom;
    tripleClick({bottom, 2});
    EXPECT_EQ(log->SelectedText(), QStringLiteral("line %1\n").arg(bottom));
    EXPECT_EQ(log->TopLine(), top);
}

// Middle-click pastes the primary selection where the platform has one and
// changes nothing where it has none.
TEST_F(LogHabitsTest, MiddleClickPastesThePrimarySelection) {
    form->LogAdd("abcdef");
    QClipboard* clipboard = QApplication::clipboard();
    const bool primary = clipboard->supportsSelection();
    if (primary) clipboard->setText(QStringLiteral("XY"), QClipboard::Selection);
    Mouse(QEvent::MouseButtonPress, At({0, 3}), Qt::MiddleButton, Qt::MiddleButton);
    Mouse(QEvent::MouseButtonRelease, At({0, 3}), Qt::MiddleButton, Qt::NoButton);
    EXPECT_EQ(log->LineText(0), primary ? QStringLiteral("abcXYdef") : QStringLiteral("abcdef"));
}

// The caret blinks while the box has the focus, shows at once when typed at
// and is hidden without the focus.
TEST_F(LogHabitsTest, CaretBlinksAndShowsWhenTyping) {
    ASSERT_GT(QApplication::cursorFlashTime(), 0);
    ASSERT_TRUE(log->hasFocus());
    const int deadline = 4 * QApplication::cursorFlashTime();
    ASSERT_TRUE(WaitFor([&] { return !log->CaretShown(); }, deadline));
    TypeText(QStringLiteral("a"));
    EXPECT_TRUE(log->CaretShown());
    ASSERT_TRUE(WaitFor([&] { return !log->CaretShown(); }, deadline));
    ASSERT_TRUE(WaitFor([&] { return log->CaretShown(); }, deadline));
}

}  // namespace
}  // namespace brevikon::test
