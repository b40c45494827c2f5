// SPDX-License-Identifier: GPL-3.0-or-later
// Finding text in the log with the keyboard: Ctrl+F opens the find dialog,
// Enter and F3 find the next match, Shift+F3 the one before, the search goes
// round the ends, a missing text is reported, Cyrillic of either case is
// found, a match in the middle of a long wrapped line is shown, and the
// window keeps answering while a big log is searched.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QScreen>
#include <QWindow>
#include <string>

#include "log_tools_support.h"
#include "logview/LogCommands.h"
#include "logview/LogFind.h"
#include "logview/LogView.h"

namespace brevikon::test {
namespace {

class LogFindTest : public LogToolsTest {
  protected:
    TLogFindDialog* OpenFind() {
        Key(Qt::Key_F, Qt::ControlModifier);
        TLogFindDialog* dialog = commands->FindDialog();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->isModal());
        return dialog;
    }

    // Sets the dialog's text as typed and presses `key` in its text box,
    // then waits for the search to end.
    void Search(TLogFindDialog* dialog, const QString& text, int key = Qt::Key_Return,
                Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QLineEdit* box = dialog->TextBox();
        box->selectAll();
        SendKey(box, Qt::Key_Delete);
        TypeInto(box, text);
        ASSERT_EQ(box->text(), text);
        PressKey(box, key, mods);
        ASSERT_TRUE(WaitFor([&] { return !dialog->Searching(); }, 20000));
    }

    void Press(QWidget* target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        PressKey(target, key, mods);
        ASSERT_TRUE(WaitFor([&] { return !commands->FindDialog()->Searching(); }, 20000));
    }

    std::string Selected() const {
        const LogPos from = log->Anchor();
        const LogPos to = log->Caret();
        return std::to_string(from.line) + ':' + std::to_string(from.column) + '-' +
               std::to_string(to.line) + ':' + std::to_string(to.column);
    }
};

TEST_F(LogFindTest, ForwardBackRoundTheEndsAndNone) {
    for (const char* line : {"alpha", "beta one", "gamma", "beta two"}) form->LogAdd(line);
    log->SetCaret({0, 0});
    TLogFindDialog* dialog = OpenFind();
    EXPECT_TRUE(dialog->DownButton()->isChecked());

    Search(dialog, QStringLiteral("beta"));
    EXPECT_EQ(Selected(), "1:0-1:4");
    EXPECT_EQ(log->SelectedText(), QStringLiteral("beta"));
    EXPECT_EQ(dialog->Status(), QString());
    Press(dialog->TextBox(), Qt::Key_F3);
    EXPECT_EQ(Selected(), "3:0-3:4");
    // Past the last match, round to the first.
    Press(dialog->TextBox(), Qt::Key_F3);
    EXPECT_EQ(Selected(), "1:0-1:4");
    EXPECT_FALSE(dialog->Status().isEmpty());
    // Back, round the start to the last.
    Press(dialog->TextBox(), Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), "3:0-3:4");
    Press(dialog->TextBox(), Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), "1:0-1:4");

    // F3 and Shift+F3 in the log box itself.
    log->activateWindow();
    log->setFocus();
    Press(log, Qt::Key_F3);
    EXPECT_EQ(Selected(), "3:0-3:4");
    Press(log, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), "1:0-1:4");

    // The Up direction makes Enter search back.
    dialog->UpButton()->setChecked(true);
    Search(dialog, QStringLiteral("a"));
    EXPECT_EQ(Selected(), "0:4-0:5");

    // No match: said so, and the selection stays.
    Search(dialog, QStringLiteral("delta"));
    EXPECT_EQ(Selected(), "0:4-0:5");
    EXPECT_EQ(dialog->Status(), QStringLiteral("Cannot find \"delta\"."));
    // A character the log cannot hold is nowhere in it ('?' stands in
    // for such characters in the log).
    form->LogAdd("?");
    Search(dialog, U("✓"));
    EXPECT_EQ(dialog->Status(), U("Cannot find \"✓\"."));

    // Escape closes the dialog; the log keeps the last match.
    PressKey(dialog->TextBox(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(LogFindTest, CyrillicOfEitherCaseUnlessCaseMatters) {
    form->LogAdd("\xCF\xD0\xC8\xC2\xC5\xD2 \xCC\xC8\xD0");  // "ПРИВЕТ МИР"
    form->LogAdd("\xEF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0");  // "привет мир"
    log->SetCaret({0, 0});
    TLogFindDialog* dialog = OpenFind();
    Search(dialog, U("мИр"));
    EXPECT_EQ(Selected(), "0:7-0:10");
    EXPECT_EQ(log->SelectedText(), U("МИР"));

    // "Match case" ticked with the mouse.
    QCheckBox* matchCase = dialog->MatchCaseBox();
    const QPoint middle = matchCase->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, middle, matchCase->mapToGlobal(middle),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(matchCase, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, middle, matchCase->mapToGlobal(middle),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(matchCase, &release);
    ASSERT_TRUE(matchCase->isChecked());
    Search(dialog, U("мир"));
    EXPECT_EQ(Selected(), "1:7-1:10");
    Search(dialog, U("мИр"));
    EXPECT_EQ(Selected(), "1:7-1:10");
    EXPECT_EQ(dialog->Status(), U("Cannot find \"мИр\"."));
}

// A match in the middle of a line that wraps to thousands of rows is
// selected and scrolled into view.
TEST_F(LogFindTest, MatchInTheMiddleOfALongLine) {
    std::string line(200000, 'x');
    line.replace(123457, 6, "needle");
    form->LogAdd("before");
    form->LogAdd(line);
    form->LogAdd("after");
    log->SetCaret({0, 0});
    ASSERT_GT(log->RowCount(1), 100);
    TLogFindDialog* dialog = OpenFind();
    Search(dialog, QStringLiteral("NEEDLE"));
    EXPECT_EQ(Selected(), "1:123457-1:123463");
    QApplication::processEvents();
    EXPECT_EQ(log->TopLine(), 1u);
    EXPECT_GT(log->TopRow(), 10);
    const QRect caret = log->CaretRect();
    EXPECT_FALSE(caret.isNull());
    EXPECT_TRUE(log->TextArea().contains(caret.center()));
    EXPECT_FALSE(log->PosRect({1, 123457}).isNull());
}

// The search of a big log goes in steps: the event loop runs between them.
TEST_F(LogFindTest, TheWindowAnswersWhileABigLogIsSearched) {
    std::string lines;
    for (int i = 0; i < 400000; ++i) lines += "0123456789[0D]\n";
    for (int i = 0; i < 4; ++i) log->AppendLines(lines);
    ASSERT_GT(log->Store().Size(), 2 * TLogFindDialog::kStepBytes);
    log->SetCaret({0, 0});
    TLogFindDialog* dialog = OpenFind();
    dialog->TextBox()->setText(QStringLiteral("absent"));
    bool answered = false;
    bool ended = false;
    QObject::connect(dialog, &TLogFindDialog::Finished, [&](bool found) {
        EXPECT_FALSE(found);
        ended = true;
    });
    QTimer::singleShot(0, [&] { answered = !ended; });
    SendKey(dialog->TextBox(), Qt::Key_Return);
    EXPECT_TRUE(dialog->Searching());
    ASSERT_TRUE(WaitFor([&] { return ended; }, 20000));
    EXPECT_TRUE(answered);
    EXPECT_EQ(dialog->Status(), QStringLiteral("Cannot find \"absent\"."));
}

// The find window opens beside the main window, off the log, where the
// screen has room; put over the log by the operator, it moves off the match
// it would cover, and opens again where they put it, also in a new window.
TEST_F(LogFindTest, OpensBesideTheWindowAndNeverOverTheMatch) {
    for (int i = 0; i < 12; ++i)
        form->LogAdd(i == 1 ? "a needle here" : "line " + std::to_string(i));
    Key(Qt::Key_Home, Qt::ControlModifier);
    const QRect logArea(log->mapToGlobal(QPoint(0, 0)), log->size());
    const QRect screen = form->screen()->availableGeometry();
    TLogFindDialog* dialog = OpenFind();
    ASSERT_TRUE(screen.contains(dialog->frameGeometry()))
        << screen.width() << 'x' << screen.height();
    EXPECT_FALSE(dialog->frameGeometry().intersects(logArea));
    EXPECT_FALSE(dialog->frameGeometry().intersects(form->frameGeometry()));

    // The operator puts it over the top of the log, where the match is.
    const QPoint put = logArea.topLeft() + QPoint(-20, 0);
    dialog->move(put);
    const QRect needle(log->mapToGlobal(log->PosRect({1, 2}).topLeft()), QSize(1, 1));
    ASSERT_TRUE(dialog->frameGeometry().intersects(needle));
    Search(dialog, QStringLiteral("needle"));
    ASSERT_EQ(Selected(), "1:2-1:8");
    const QRect match = dialog->MatchRect();
    ASSERT_FALSE(match.isEmpty());
    EXPECT_FALSE(dialog->frameGeometry().intersects(match));
    EXPECT_TRUE(screen.contains(dialog->frameGeometry()));

    // Closed and opened again with nothing selected: where the operator put
    // it.
    PressKey(dialog->TextBox(), Qt::Key_Escape);
    ASSERT_FALSE(dialog->isVisible());
    log->activateWindow();
    log->setFocus();
    Key(Qt::Key_End, Qt::ControlModifier);
    OpenFind();
    EXPECT_EQ(dialog->pos(), put);

    // A window of a later run opens it there too.
    form = std::make_unique<TForm1>();
    form->show();
    form->activateWindow();
    QApplication::processEvents();
    log = form->Debug;
    log->setFocus();
    commands = log->Commands();
    EXPECT_EQ(OpenFind()->pos(), put);
}

// Where the operator puts the find window is where it opens, however often
// it is closed and opened; the settings keep that place, and only that.
TEST_F(LogFindTest, ReopenedFiveTimesItStaysWhereItWasPut) {
    form->LogAdd("a needle here");
    TLogFindDialog* dialog = OpenFind();
    const QRect screen = form->screen()->availableGeometry();
    const QPoint put = screen.topLeft() + QPoint(40, 50);
    dialog->move(put);
    ASSERT_EQ(dialog->pos(), put);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        PressKey(dialog->TextBox(), Qt::Key_Escape);
        ASSERT_FALSE(dialog->isVisible());
        log->activateWindow();
        log->setFocus();
        ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == log; }));
        OpenFind();
        QApplication::processEvents();
        EXPECT_EQ(dialog->pos(), put);
        EXPECT_EQ(TLogCommands::Settings().value(QStringLiteral("log/findPlace")).toPoint(), put);
    }
}

// The same on a real X server (run under Xvfb by the test command, skipped
// elsewhere): the operator's move comes through the server, as a drag
// does, and after each close and reopen the window is where it was put and
// the settings keep that place, never one the window system made up while
// mapping it.
TEST_F(LogFindTest, OnAnXServerAMovedFindWindowReopensWhereItWasPut) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X server (QT_QPA_PLATFORM=xcb)";
    // With no window manager, nothing activates a window but the program.
    const auto toTheLog = [&] {
        ASSERT_TRUE(WaitFor([&] { return form->windowHandle()->isExposed(); }));
        QApplication::setActiveWindow(form.get());
        log->setFocus();
        ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == log; }));
    };
    form->LogAdd("a needle here");
    toTheLog();
    TLogFindDialog* dialog = OpenFind();
    ASSERT_TRUE(WaitFor([&] { return dialog->windowHandle()->isExposed() && dialog->Settled(); }));
    const QRect screen = form->screen()->availableGeometry();
    const QPoint put = screen.topLeft() + QPoint(700, 530);
    ASSERT_FALSE(dialog->frameGeometry().contains(put)) << "the move must change the place";
    // xdotool moves the window as a window manager or a drag does: through
    // the X server, seen by the program only as the server's notice.
    const int status = QProcess::execute(
        QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QString::number(dialog->winId()),
                                    QString::number(put.x()), QString::number(put.y())});
    ASSERT_EQ(status, 0) << "xdotool failed";
    ASSERT_TRUE(WaitFor([&] { return dialog->pos() == put; })) << dialog->pos().x() << "," << dialog->pos().y();
    ASSERT_EQ(TLogCommands::Settings().value(QStringLiteral("log/findPlace")).toPoint(), put);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        PressKey(dialog->TextBox(), Qt::Key_Escape);
        ASSERT_TRUE(WaitFor([&] { return !dialog->windowHandle()->isExposed(); }));
        toTheLog();
        OpenFind();
        // Mapped again, and past the moves a window system makes meanwhile.
        ASSERT_TRUE(WaitFor([&] { return dialog->windowHandle()->isExposed() && dialog->Settled(); }));
        EXPECT_EQ(dialog->pos(), put);
        EXPECT_EQ(dialog->windowHandle()->position(), put);
        EXPECT_EQ(TLogCommands::Settings().value(QStringLiteral("log/findPlace")).toPoint(), put);
    }
}

// A kept place that is on no screen now (another monitor, since gone, or a
// place a window system made up) is not used: the window opens beside the
// main window, and the kept place is not overwritten by that.
TEST_F(LogFindTest, AKeptPlaceOffEveryScreenIsIgnored) {
    for (const QPoint kept : {QPoint(-5000, -5000), QPoint(-1, -20), QPoint(100000, 40)}) {
        SCOPED_TRACE(kept.x());
        TLogCommands::Settings().setValue(QStringLiteral("log/findPlace"), kept);
        form = std::make_unique<TForm1>();
        form->show();
        form->activateWindow();
        QApplication::processEvents();
        log = form->Debug;
        log->setFocus();
        commands = log->Commands();
        TLogFindDialog* dialog = OpenFind();
        const QRect screen = form->screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(dialog->frameGeometry()));
        EXPECT_FALSE(dialog->frameGeometry().intersects(form->frameGeometry()));
        QApplication::processEvents();
        EXPECT_EQ(TLogCommands::Settings().value(QStringLiteral("log/findPlace")).toPoint(), kept);
    }
}

// Find while lines pour in: the log holds at the match, so the selected
// match stays in view, and the notice says so; Ctrl+End follows again.
TEST_F(LogFindTest, FindWhileFollowingHoldsTheViewOnTheMatch) {
    for (int i = 0; i < 40; ++i) form->LogAdd("line " + std::to_string(i));
    form->LogAdd("the needle");
    for (int i = 0; i < 40; ++i) form->LogAdd("after " + std::to_string(i));
    QApplication::processEvents();
    TLogFindDialog* dialog = OpenFind();
    Search(dialog, QStringLiteral("needle"));
    ASSERT_EQ(Selected(), "40:4-40:10");
    EXPECT_TRUE(log->HeldAtMatch());
    // More lines come, as from a board that talks without pause.
    for (int i = 0; i < 200; ++i) form->LogAdd("more " + std::to_string(i));
    ASSERT_TRUE(WaitFor([&] { return log->HeldLines() == 200; }));
    QApplication::processEvents();
    EXPECT_EQ(Selected(), "40:4-40:10");
    EXPECT_FALSE(dialog->MatchRect().isEmpty()) << "the match is out of view";
    EXPECT_EQ(log->HoldNotice(), QStringLiteral("Held at the match: 200 new lines"));
    // The operator takes the log back to its end: it follows again.
    log->activateWindow();
    log->setFocus();
    Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_FALSE(log->Held());
    form->LogAdd("last");
    QApplication::processEvents();
    EXPECT_EQ(log->Caret().line, log->LineCount() - 1);
}

// A selection holding DEL or 0x98 (shown as marks) is found again from the
// find window it fills.
TEST_F(LogFindTest, TheMarkedBytesOfASelectionAreFound) {
    for (const char* line : {"A\x7F\x98"
                             "B",
                             "other",
                             "A\x7F\x98"
                             "B"})
        form->LogAdd(line);
    log->SetCaret({0, 0});
    Key(Qt::Key_End, Qt::ShiftModifier);
    TLogFindDialog* dialog = OpenFind();
    ASSERT_EQ(dialog->TextBox()->text().size(), 4);
    Press(dialog->TextBox(), Qt::Key_Return);
    EXPECT_EQ(Selected(), "2:0-2:4");
    EXPECT_EQ(dialog->Status(), QString());
}

}  // namespace
}  // namespace brevikon::test
