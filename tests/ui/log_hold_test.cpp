// SPDX-License-Identifier: GPL-3.0-or-later
// Hold: lines keep coming into the log while the operator reads, scrolls,
// selects and copies; releasing it follows the end again.
#include <string>

#include "log_support.h"

namespace brevikon::test {
namespace {

class LogHoldTest : public LogBoxTest {
  protected:
    void AddLines(int count, const std::string& prefix = "new ") {
        for (int i = 0; i < count; ++i) form->LogAdd(prefix + std::to_string(i));
    }

    // The bottom of the text is on screen with the caret behind the last line.
    void ExpectFollowing() {
        EXPECT_FALSE(log->Held());
        EXPECT_TRUE(log->CaretAtEnd());
        EXPECT_FALSE(log->HasSelection());
        EXPECT_TRUE(log->TextArea().contains(log->CaretRect()));
    }
};

TEST_F(LogHoldTest, NotHeldAtStartAndLinesAreFollowed) {
    EXPECT_FALSE(log->Held());
    EXPECT_TRUE(log->HoldNotice().isEmpty());
    EXPECT_TRUE(log->HoldNoticeRect().isNull());
    AddLines(100);
    log->SetCaret({3, 1});
    log->SetCaret({5, 2}, true);
    form->LogAdd("next");
    ExpectFollowing();
}

// Scrolled back with Page Up and a selection made with Shift+arrows and with
// a mouse drag between whose events lines arrive: lines keep coming in order
// and none of it moves; Ctrl+C copies the selection.
TEST_F(LogHoldTest, HoldKeepsTheViewAndTheSelectionWhileLinesArrive) {
    AddLines(100, "old ");
    Key(Qt::Key_ScrollLock);
    ASSERT_TRUE(log->Held());
    Key(Qt::Key_PageUp);
    Key(Qt::Key_PageUp);
    Key(Qt::Key_Right, Qt::ShiftModifier);
    Key(Qt::Key_Down, Qt::ShiftModifier);
    const std::size_t top = log->TopLine();
    const LogPos caret = log->Caret();
    const LogPos anchor = log->Anchor();
    const QString selected = log->SelectedText();
    ASSERT_LT(top, 90u);
    ASSERT_FALSE(selected.isEmpty());

    AddLines(1234);
    RunFor(100);
    EXPECT_EQ(log->TopLine(), top);
    EXPECT_EQ(log->Caret(), caret);
    EXPECT_EQ(log->Anchor(), anchor);
    EXPECT_EQ(log->SelectedText(), selected);
    EXPECT_EQ(log->LineCount(), 100u + 1234u + 1u);
    EXPECT_EQ(log->LineText(100 + 1233), QStringLiteral("new 1233"));
    EXPECT_EQ(log->HoldNotice(), QStringLiteral("Hold: 1 234 new lines"));
    EXPECT_TRUE(log->TextArea().contains(log->HoldNoticeRect()));
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard(), selected);

    // A drag with lines coming between its press, moves and release.
    const QPoint from = At({top + 1, 2});
    const QPoint to = At({top + 3, 4});
    Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    AddLines(5);
    Mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    AddLines(5);
    RunFor(60);
    Mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    AddLines(5);
    EXPECT_EQ(log->Anchor(), (LogPos{top + 1, 2}));
    EXPECT_EQ(log->Caret(), (LogPos{top + 3, 4}));
    EXPECT_EQ(log->TopLine(), top);
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard(), log->SelectedText());
    EXPECT_TRUE(Clipboard().startsWith(log->LineText(top + 1).mid(2)));
}

TEST_F(LogHoldTest, TheNoticeCountsLinesInGroupsOfThousands) {
    struct Case {
        std::size_t lines;
        const char* notice;
    };
    const Case cases[] = {
        {0, "Hold: 0 new lines"},
        {1, "Hold: 1 new line"},
        {999, "Hold: 999 new lines"},
        {1000, "Hold: 1 000 new lines"},
        {1234567, "Hold: 1 234 567 new lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notice);
        log->SetHold(true);
        std::string lines;
        for (std::size_t i = 0; i < c.lines; ++i) lines += "line\n";
        log->AppendLines(lines);
        EXPECT_EQ(log->HoldNotice(), QString::fromLatin1(c.notice));
        log->SetHold(false);
    }
}

// Each way out of the hold puts the caret behind the last line, and the
// lines after it are followed again.
TEST_F(LogHoldTest, ReleaseFollowsTheEndAgain) {
    const struct {
        const char* name;
        std::function<void()> release;
    } ways[] = {
        {"Scroll Lock", [this] { Key(Qt::Key_ScrollLock); }},
        {"Ctrl+End", [this] { Key(Qt::Key_End, Qt::ControlModifier); }},
        {"the menu entry", [this] { ContextMenu(QStringLiteral("Hold")); }},
    };
    AddLines(100, "old ");
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        ContextMenu(QStringLiteral("Hold"));
        ASSERT_TRUE(log->Held());
        Key(Qt::Key_Home, Qt::ControlModifier);
        Key(Qt::Key_End, Qt::ShiftModifier);  // a selection, held too
        AddLines(50);
        EXPECT_EQ(log->TopLine(), 0u);
        way.release();
        ExpectFollowing();
        EXPECT_TRUE(log->HoldNotice().isEmpty());
        AddLines(3);
        ExpectFollowing();
    }
}

// The menu shows the hold as a checked entry.
TEST_F(LogHoldTest, MenuEntryIsCheckedWhileHeld) {
    auto holdEntry = [&] {
        for (const Entry& e : ContextMenu()) {
            if (e.text == QStringLiteral("Hold")) return e;
        }
        ADD_FAILURE() << "no Hold entry";
        return Entry{};
    };
    EXPECT_EQ(holdEntry(), (Entry{QStringLiteral("Hold"), true, false}));
    Key(Qt::Key_ScrollLock);
    EXPECT_EQ(holdEntry(), (Entry{QStringLiteral("Hold"), true, true}));
}

// Clear empties a held log and starts its count again; the hold stays.
TEST_F(LogHoldTest, ClearWhileHeld) {
    log->SetHold(true);
    AddLines(10);
    form->findChild<QPushButton*>(QStringLiteral("bClear"))->click();
    EXPECT_TRUE(log->Held());
    EXPECT_EQ(log->HeldLines(), 0u);
    EXPECT_EQ(log->LineCount(), 1u);
    AddLines(2);
    EXPECT_EQ(log->HeldLines(), 2u);
    EXPECT_EQ(log->Caret(), (LogPos{0, 0}));
}

// Ctrl+A selects everything and leaves the view where the operator reads,
// held or not; lines that come meanwhile do not move it while held.
TEST_F(LogHoldTest, SelectAllKeepsTheReadingPlace) {
    AddLines(200, "old ");
    Key(Qt::Key_ScrollLock);
    ASSERT_TRUE(log->Held());
    Key(Qt::Key_PageUp);
    Key(Qt::Key_PageUp);
    const std::size_t top = log->TopLine();
    ASSERT_LT(top, 180u);
    Key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(log->TopLine(), top);
    EXPECT_EQ(log->Anchor(), (LogPos{0, 0}));
    EXPECT_TRUE(log->CaretAtEnd());
    AddLines(50);
    RunFor(60);
    EXPECT_EQ(log->TopLine(), top);
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(Clipboard().startsWith(QStringLiteral("old 0\nold 1\n")));
    EXPECT_TRUE(Clipboard().endsWith(QStringLiteral("old 199\n")));

    // The menu's entry does the same.
    Key(Qt::Key_Up);
    const std::size_t before = log->TopLine();
    ContextMenu(QStringLiteral("Select All"));
    EXPECT_EQ(log->TopLine(), before);
    EXPECT_TRUE(log->CaretAtEnd());
}

// Scroll Lock holds the log and lets it go wherever the focus is in the
// window; the widget that has the focus is left as it was.
TEST_F(LogHoldTest, ScrollLockWorksAnywhereInTheWindow) {
    const char* const focused[] = {"eAddr", "eRSTRval", "bConfig", "cbProto", "tbBright"};
    for (const char* name : focused) {
        SCOPED_TRACE(name);
        auto* widget = form->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(widget, nullptr);
        widget->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), widget);
        auto* edit = qobject_cast<QLineEdit*>(widget);
        const QString text = edit ? edit->text() : QString();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_ScrollLock, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        EXPECT_TRUE(log->Held());
        AddLines(3);
        EXPECT_EQ(log->HeldLines(), 3u);
        SendKey(widget, Qt::Key_ScrollLock);
        EXPECT_FALSE(log->Held());
        EXPECT_EQ(QApplication::focusWidget(), widget);
        if (edit) {
            EXPECT_EQ(edit->text(), text);
        }
    }
}

}  // namespace
}  // namespace brevikon::test
