// SPDX-License-Identifier: GPL-3.0-or-later
// The window on Windows with its port on the board of pty_board_server.py
// (COM1): the setup dialog's list, opening and the lamp, a frame out byte
// for byte, a write that runs out of time, replies in through the log, a
// flood, a hang-up, and the port given back when the window goes.
#include <QRegularExpression>
#include <QStringList>
#include <thread>

#include "dialog_support.h"
#include "link/rx_line.h"
#include "remote_board.h"
#include "ui/ComLed.h"
#include "logview/LogView.h"
#include "ui/PortNotifier.h"
#include "ui_support.h"

namespace brevikon::test {
namespace {

using namespace std::chrono_literals;

class WindowOnBoard : public FormTest {
  protected:
    void SetUp() override {
        if (!board.Connected()) GTEST_SKIP() << "no board: run under tests/win/pty_board_server.py";
        FormTest::SetUp();
        RxLine.clear();
        form->ComPort1.SetPort(RemoteBoard::kPort);
    }

    void Open() {
        form->bOpen->click();
        ASSERT_TRUE(form->ComPort1.Connected());
    }

    bool LogEndsWith(const QStringList& tail) {
        return WaitFor([&] {
            const QStringList lines = LogLines();
            return lines.size() >= tail.size() && lines.mid(lines.size() - tail.size()) == tail;
        });
    }

    RemoteBoard board;
};

TEST_F(WindowOnBoard, SetupDialogListsThePortFromTheRegistry) {
    QStringList offered;
    ASSERT_TRUE(WithSetupDialog([&] { form->bConfig->click(); },
                                [&](TSetupDialog& dialog) {
                                    for (int i = 0; i < dialog.cbPort->count(); ++i)
                                        offered << dialog.cbPort->itemText(i);
                                }));
    EXPECT_TRUE(offered.contains(QStringLiteral("COM1"))) << offered.join(u' ').toStdString();
}

TEST_F(WindowOnBoard, FrameOutRepliesInAndHangUpDarkensTheLamp) {
    Open();
    EXPECT_TRUE(WaitFor([&] { return form->ComLed1->State(); }));

    form->eRNUM->setText(QStringLiteral("3"));
    form->eRNUMval->setText(QStringLiteral("42"));
    form->bRNUM->click();
    EXPECT_EQ(board.Receive(13, 5000ms), ":0Frn3=42*90\r");

    // A reply in pieces, a control byte inside, two lines in one write.
    board.Send("O");
    board.Send("K\r");
    board.Send("E\x01R\rD\r");
    EXPECT_TRUE(LogEndsWith({QStringLiteral(":0Frn3=42*90[0D]"), QStringLiteral("OK[0D]"),
                             QStringLiteral("E[01]R[0D]"), QStringLiteral("D[0D]")}))
        << LogLines().join(u'|').toStdString();

    // Half a line, then the board goes: the lamp goes dark, the log stays.
    board.Send("HAL");
    EXPECT_TRUE(WaitFor([&] { return RxLine == "HAL"; }));
    board.HangUp();
    EXPECT_TRUE(WaitFor([&] { return !form->ComPort1.Connected() && !form->ComLed1->State(); }));
    EXPECT_EQ(LastLogLine(), QStringLiteral("D[0D]"));

    // Open tries again and reaches the new board; the kept half line goes on.
    Open();
    board.Send("F\r");
    EXPECT_TRUE(LogEndsWith({QStringLiteral("HALF[0D]")})) << LogLines().join(u'|').toStdString();
}

// A board that stops reading: the click's write runs out of time and the
// error box says so, with how much of the frame the board took; the frame
// stays logged, nothing else is, and the port stays open. The frame cut
// short is not sent late: the next one goes out whole once the board reads.
TEST_F(WindowOnBoard, WriteThatCannotGoOutShowsTheTimeOutInTheErrorBox) {
    TComTimeouts timeouts = form->ComPort1.Timeouts();
    timeouts.WriteTotalConstant = 200;
    timeouts.WriteTotalMultiplier = 10;
    form->ComPort1.SetTimeouts(timeouts);
    Open();
    ASSERT_GT(board.StopReading(), 0u);

    const SeenBox box = DismissErrorBox([&] { form->bRNUM->click(); });
    ASSERT_TRUE(box.shown);
    const QRegularExpression message(QRegularExpression::anchoredPattern(
        QStringLiteral("COM1: the write timed out after 320 ms; the board took (\\d+) of 12 "
                       "bytes\\.")));
    const QRegularExpressionMatch m = message.match(box.text);
    ASSERT_TRUE(m.hasMatch()) << box.text.toStdString();
    EXPECT_LT(m.captured(1).toInt(), 12);
    EXPECT_EQ(LogLines(), QStringList{QStringLiteral(":0Frn0=0*57[0D]")});
    EXPECT_TRUE(form->ComPort1.Connected());

    board.Resume();
    const SeenBox none = DismissErrorBox([&] { form->bRNUM->click(); });
    EXPECT_FALSE(none.shown) << none.text.toStdString();
    EXPECT_EQ(board.Receive(12, 5000ms), ":0Frn0=0*57\r");
    EXPECT_EQ(board.Receive(1, 200ms), "");
}

TEST_F(WindowOnBoard, FloodArrivesWholeAndInOrder) {
    Open();
    std::string flood;
    QStringList expected;
    for (int i = 0; i < 2000; ++i) {
        const std::string line = "line " + std::to_string(i);
        flood += line + '\r';
        expected << QString::fromStdString(line + "[0D]");
    }
    // Sent from a thread of its own: the line holds less than the flood,
    // so the board's writes wait for the window to read.
    std::thread sender([&] { board.Send(flood); });
    EXPECT_TRUE(WaitFor([&] { return LogLines().size() >= expected.size(); }, 30000));
    sender.join();
    EXPECT_EQ(LogLines().mid(LogLines().size() - expected.size()), expected);
    // Woken by the port's events (or its queue's look every few ms), not
    // once a line.
    EXPECT_LT(form->PortEvents().Wakeups(), 2000);
}

TEST_F(WindowOnBoard, ClosingTheWindowGivesThePortBack) {
    Open();
    form.reset();
    TComPort again;
    again.SetPort(RemoteBoard::kPort);
    again.Open();
    EXPECT_TRUE(again.Connected());
    EXPECT_EQ(again.WriteStr("X\r"), 2);
    EXPECT_EQ(board.Receive(2, 5000ms), "X\r");
}

}  // namespace
}  // namespace brevikon::test
