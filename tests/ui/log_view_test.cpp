// SPDX-License-Identifier: GPL-3.0-or-later
// The log box as a text box, driven by key, input-method and mouse events:
// caret movement, selection, the clipboard, the context menu, scrolling,
// wrapping, and how often it paints.
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QMap>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>

#include "log_support.h"

namespace brevikon::test {
namespace {

// Each test starts from the fixture's `form` and its `log` box, puts text in through LogAdd,
// AppendLines or events, and then compares text, caret, anchor and selection. A LogPos is a line
// and a column, both counted from 0, where column n is the gap before character n. Every logged
// line ends in a break, so an empty line follows the last one and the caret rests there. Text is
// kept as Windows-1251 bytes, one for each character, which is why several expectations hold a
// '?'.
class LogViewTest : public LogBoxTest {};

TEST_F(LogViewTest, TypingCyrillicAndCharactersWindows1251Lacks) {
    TypeText(U("Жж€✓"));
    QInputMethodEvent commit;
    commit.setCommitString(U(" Привет ☺"));
    QApplication::sendEvent(log, &commit);
    EXPECT_EQ(log->toPlainText(), U("Жж€? Привет ?"));
    // Ж is stored as C6, ж as E6 and € as 88; ✓ has no byte and is replaced on the way in, so the
    // original character cannot be read back.
    EXPECT_EQ(log->Store().Line(0), "\xC6\xE6\x88? \xCF\xF0\xE8\xE2\xE5\xF2 ?");
    EXPECT_TRUE(log->CaretAtEnd());
    // An input method places its candidate window by this rectangle, so it has to follow the caret
    // after a commit.
    EXPECT_EQ(log->inputMethodQuery(Qt::ImCursorRectangle).toRect(), log->CaretRect());
}

// Where each key leaves the caret in "abc" / "defgh" / "" (after logging
// both lines), starting from the place given.
TEST_F(LogViewTest, CaretKeys) {
    form->LogAdd("abc");
    form->LogAdd("defgh");
    struct Case {
        const char* name;
        LogPos start;
        int key;
        Qt::KeyboardModifiers mods;
        LogPos end;
    };
    const Case cases[] = {
        {"right", {0, 1}, Qt::Key_Right, Qt::NoModifier, {0, 2}},
        {"right over the line break", {0, 3}, Qt::Key_Right, Qt::NoModifier, {1, 0}},
        {"left over the line break", {1, 0}, Qt::Key_Left, Qt::NoModifier, {0, 3}},
        {"left at the start", {0, 0}, Qt::Key_Left, Qt::NoModifier, {0, 0}},
        {"home", {1, 4}, Qt::Key_Home, Qt::NoModifier, {1, 0}},
        {"end", {1, 1}, Qt::Key_End, Qt::NoModifier, {1, 5}},
        {"ctrl+home", {1, 4}, Qt::Key_Home, Qt::ControlModifier, {0, 0}},
        {"ctrl+end", {0, 1}, Qt::Key_End, Qt::ControlModifier, {2, 0}},
        {"down", {0, 0}, Qt::Key_Down, Qt::NoModifier, {1, 0}},
        {"down on the last line", {2, 0}, Qt::Key_Down, Qt::NoModifier, {2, 0}},
        {"up", {1, 0}, Qt::Key_Up, Qt::NoModifier, {0, 0}},
        {"up on the first line", {0, 2}, Qt::Key_Up, Qt::NoModifier, {0, 0}},
        {"page down", {0, 1}, Qt::Key_PageDown, Qt::NoModifier, {2, 0}},
        {"page up", {2, 0}, Qt::Key_PageUp, Qt::NoModifier, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->SetCaret(c.start);
        Key(c.key, c.mods);
        EXPECT_EQ(log->Caret(), c.end);
        EXPECT_FALSE(log->HasSelection());
    }
}

TEST_F(LogViewTest, ShiftKeysSelectAndCtrlCCopies) {
    form->LogAdd("abc");
    form->LogAdd("defgh");
    log->SetCaret({0, 1});
    Key(Qt::Key_Right, Qt::ShiftModifier);
    // Right has moved the caret to {0, 2}; End then reaches {1, 5} from any column Down lands on,
    // while the anchor stays at {0, 1}.
    Key(Qt::Key_Down, Qt::ShiftModifier);
    Key(Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(log->Anchor(), (LogPos{0, 1}));
    EXPECT_EQ(log->SelectedText(), QStringLiteral("bc\ndefgh"));
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard(), QStringLiteral("bc\ndefgh"));

    // An arrow without Shift ends the selection at its side.
    Key(Qt::Key_Left);
    EXPECT_EQ(log->Caret(), (LogPos{0, 1}));
    EXPECT_FALSE(log->HasSelection());
    // The arrow left the caret at {0, 1}, so only the "a" before it gets selected.
    Key(Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(log->SelectedText(), QStringLiteral("a"));
}

TEST_F(LogViewTest, MouseDragDoubleClickAndShiftClickSelect) {
    form->LogAdd("abc def");
    form->LogAdd("ghijk");
    Drag(At({0, 1}), At({1, 2}));
    EXPECT_EQ(log->SelectedText(), QStringLiteral("bc def\ngh"));
    EXPECT_EQ(log->Caret(), (LogPos{1, 2}));

    Mouse(QEvent::MouseButtonPress, At({0, 2}), Qt::LeftButton, Qt::LeftButton);
    // A release carries NoButton as its held buttons, since Qt reports the state after the event.
    Mouse(QEvent::MouseButtonRelease, At({0, 2}), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(log->HasSelection());
    // The plain click left the anchor at {0, 2}, and Shift extends from there to {1, 4}: "c def",
    // the break, "ghij".
    Mouse(QEvent::MouseButtonPress, At({1, 4}), Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    Mouse(QEvent::MouseButtonRelease, At({1, 4}), Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
    EXPECT_EQ(log->SelectedText(), QStringLiteral("c def\nghij"));

    // Column 5 lies inside "def", which takes columns 4 to 6; the blank at 3 stays out.
    Mouse(QEvent::MouseButtonDblClick, At({0, 5}), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(log->SelectedText(), QStringLiteral("def"));
}

TEST_F(LogViewTest, CutPasteAndTypingOverASelection) {
    form->LogAdd("one two");
    log->SetCaret({0, 3});
    // With true the anchor stays at {0, 3}, so columns 3 to 7 are selected. The line's break is
    // outside and survives the cut.
    log->SetCaret({0, 7}, true);
    Key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(Clipboard(), QStringLiteral(" two"));
    EXPECT_EQ(log->toPlainText(), QStringLiteral("one\n"));

    // Line breaks of any system; a character Windows-1251 lacks.
    QApplication::clipboard()->setText(U("A\r\nБ\rC ☺"));
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(log->toPlainText(), U("oneA\nБ\nC ?\n"));
    // CR LF counts as one break, so the paste adds two lines. The caret ends behind "C ?", ahead
    // of the break that was there before.
    EXPECT_EQ(log->Caret(), (LogPos{2, 3}));

    log->SetCaret({0, 0});
    log->SetCaret({0, 3}, true);
    TypeText(QStringLiteral("1"));
    EXPECT_EQ(log->toPlainText(), U("1A\nБ\nC ?\n"));
    Key(Qt::Key_Backspace);
    Key(Qt::Key_Delete);
    EXPECT_EQ(log->toPlainText(), U("\nБ\nC ?\n"));
}

TEST_F(LogViewTest, CtrlACopiesAMillionLines) {
    constexpr int kLines = 1000000;
    std::string lines;
    for (int i = 0; i < kLines; ++i) lines += std::to_string(i) + "[0D]\n";
    log->AppendLines(lines);
    Key(Qt::Key_A, Qt::ControlModifier);
    Key(Qt::Key_C, Qt::ControlModifier);
    const QString copied = Clipboard();
    // The size is checked first and ends the test on a mismatch, so that two texts of 10,888,890
    // characters are not compared and printed: 5,888,890 digits and five more characters for each
    // line.
    ASSERT_EQ(copied.size(), static_cast<qsizetype>(lines.size()));
    EXPECT_EQ(copied, QString::fromLatin1(lines));
}

// The editing entries, in this order among the others the menu offers.
TEST_F(LogViewTest, ContextMenuOffersTheUsualEntries) {
    form->LogAdd("abc");
    const QStringList usual{QStringLiteral("Cut"), QStringLiteral("Copy"), QStringLiteral("Paste"),
                            QStringLiteral("Delete"), QStringLiteral("Select All")};
    QStringList entries;
    QList<bool> enabled;
    for (const Entry& e : ContextMenu(QStringLiteral("Select All"))) {
        if (!usual.contains(e.text)) continue;
        entries << e.text;
        enabled << e.enabled;
    }
    EXPECT_EQ(entries, usual);
    // The flags follow the order of `usual`. Nothing is selected when the menu opens, so Cut, Copy
    // and Delete have nothing to act on.
    EXPECT_EQ(enabled, (QList<bool>{false, false, false, false, true}));
    EXPECT_EQ(log->SelectedText(), QStringLiteral("abc\n"));
}

// Alt and a letter pick one entry of the open menu: every entry has a
// letter of its own, and pressing it picks that entry.
TEST_F(LogViewTest, EveryMenuEntryHasAnAcceleratorOfItsOwn) {
    form->LogAdd("abc");
    QStringList texts;
    // Remembers which entry took each letter, so a clash can be reported with both names.
    QMap<QChar, QString> byLetter;
    const auto open = [this] {
        const QPoint at = log->TextArea().center();
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, log->mapToGlobal(at));
        QApplication::sendEvent(log, &e);
    };
    WatchTopLevels<QMenu>(open, [&](QMenu* menu) {
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) continue;
            texts << a->text();
            const QKeySequence mnemonic = QKeySequence::mnemonic(a->text());
            EXPECT_FALSE(mnemonic.isEmpty()) << a->text().toStdString() << " has no accelerator";
            // An empty sequence has no last character for back() to read.
            if (mnemonic.isEmpty()) continue;
            // "&Copy" gives the sequence "Alt+C", whose last character is the letter. Upper case
            // makes "&c" and "&C" clash.
            const QChar letter = mnemonic.toString().back().toUpper();
            EXPECT_FALSE(byLetter.contains(letter))
                << a->text().toStdString() << " and " << byLetter.value(letter).toStdString()
                << " share " << QString(letter).toStdString();
            byLetter.insert(letter, a->text());
        }
        // The letter of "Select All" picks it.
        SendKey(menu, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    });
    // Fails when the menu did not open or lost entries; the checks inside the loop would pass on
    // an empty menu.
    EXPECT_GT(texts.size(), 10) << texts.join(u'|').toStdString();
    EXPECT_EQ(log->SelectedText(), QStringLiteral("abc\n"));
}

TEST_F(LogViewTest, WheelScrollsWithinTheText) {
    for (int i = 0; i < 100; ++i) form->LogAdd("line " + std::to_string(i));
    const std::size_t bottom = log->TopLine();
    ASSERT_GT(bottom, 0u);
    // Wheel angles come in eighths of a degree, and 120 is one notch of a common mouse; positive
    // scrolls up.
    auto wheel = [&](int delta) {
        QWheelEvent e(QPointF(20, 20), log->mapToGlobal(QPointF(20, 20)), QPoint(),
                      QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(log, &e);
    };
    wheel(120);
    EXPECT_EQ(log->TopLine(), bottom - QApplication::wheelScrollLines());
    // Two notches down after one up would overshoot the end by one notch if the view did not stop
    // there.
    wheel(-240);
    EXPECT_EQ(log->TopLine(), bottom);  // not past the last line
    // At three lines a notch, Qt's usual default, this asks for 150 lines, more than the text has.
    for (int i = 0; i < 50; ++i) wheel(120);
    EXPECT_EQ(log->TopLine(), 0u);
    // The next line brings the view back to the end.
    form->LogAdd("newest");
    EXPECT_TRUE(log->TextArea().contains(log->CaretRect()));
}

// A long line without blanks wraps into rows that fill the width; the view
// shows its end, and the line comes back whole.
TEST_F(LogViewTest, LongLineWrapsAndStaysWhole) {
    std::string longLine;
    // The running alphabet makes a lost or swapped piece show up in the comparison.
    for (int i = 0; i < 100000; ++i) longLine += static_cast<char>('A' + i % 26);
    form->LogAdd("before");
    form->LogAdd(longLine);
    const int rows = log->RowCount(1);
    const int perRow = log->TextArea().width() / QFontMetrics(log->font()).horizontalAdvance('W');
    // The bounds are loose because letter widths depend on the font. With 50 W's to a row, the
    // count must lie above 100000 / 204 = 490 and below 100000 / 26 = 3846, which rules out both
    // an unwrapped line and rows of a few letters.
    EXPECT_GT(rows, 100000 / (4 * perRow + 4));
    EXPECT_LT(rows, 100000 / (perRow / 2 + 1));
    EXPECT_EQ(log->LineText(1).toStdString(), longLine);
    EXPECT_TRUE(log->TextArea().contains(log->CaretRect()));
    EXPECT_TRUE(log->TextArea().contains(log->PosRect({1, longLine.size() - 1})));
    // A position scrolled out of view has a null rectangle.
    EXPECT_TRUE(log->PosRect({0, 0}).isNull());

    // Ctrl+Home shows the top again, with the caret.
    Key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(log->TopLine(), 0u);
    EXPECT_TRUE(log->TextArea().contains(log->PosRect({1, 0})));
}

// Lines added in a burst are painted once; nothing is painted while nothing
// changes.
TEST_F(LogViewTest, PaintsOncePerBurstAndNotWhenIdle) {
    auto runLoop = [](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    // Lets the paints left over from showing the window finish before counting starts.
    runLoop(50);
    const long long before = log->Paints();
    runLoop(100);
    EXPECT_EQ(log->Paints(), before);

    // The event loop does not run during these calls, so their repaint requests gather into one.
    for (int i = 0; i < 20000; ++i) form->LogAdd("line " + std::to_string(i));
    runLoop(100);
    EXPECT_EQ(log->Paints(), before + 1);
    // The last line is the empty one, so the newest text is at LineCount() - 2.
    EXPECT_EQ(log->LineText(log->LineCount() - 2), QStringLiteral("line 19999"));
}

}  // namespace
}  // namespace brevikon::test
