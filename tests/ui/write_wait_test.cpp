// SPDX-License-Identifier: GPL-3.0-or-later
// A write to a board that stops reading, with the operator at the window
// meanwhile: the window repaints and says a frame is being sent; clicks and
// keys given during the write are handled afterwards, in their order; the
// frames go out one at a time in the order of their buttons. Events come
// through the window system's path (QTest on the window), as a person's do.
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <string>

#include "dialog_support.h"
#include "logview/LogCommands.h"
#include "logview/LogFind.h"
#include "logview/LogView.h"
#include "tests/link/pty_board.h"
#include "ui/CloseRequests.h"
#include "ui/ComLed.h"
#include "ui/WriteWait.h"
#include "ui_support.h"

namespace brevikon::test {
namespace {

using namespace std::chrono_literals;

std::string Wire(const std::string& line) {
    return line.substr(0, line.size() - 4) + '\r';
}

// Counts the paints a widget gets.
class Paints : public QObject {
  public:
    explicit Paints(QWidget* w) : w_(w) { w->installEventFilter(this); }
    ~Paints() override { w_->removeEventFilter(this); }
    int count = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }

  private:
    QWidget* w_;
};

class WriteWaitTest : public FormTest {
  protected:
    void SetUp() override {
        FormTest::SetUp();
        form->ComPort1.SetPort(board.Path());
        TComTimeouts t = form->ComPort1.Timeouts();
        t.WriteTotalConstant = 1500;
        t.WriteTotalMultiplier = 0;
        form->ComPort1.SetTimeouts(t);
        form->bOpen->click();
        ASSERT_TRUE(form->ComPort1.Connected());
        form->LogClear();
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == form.get(); }));
    }

    QWindow* Window() const { return form->windowHandle(); }

    // A left click in the middle of a control, through the window.
    void Click(QWidget* control) const {
        QTest::mouseClick(Window(), Qt::LeftButton, Qt::NoModifier,
                          control->mapTo(form.get(), control->rect().center()));
    }

    // Runs `during` once the write that `press` starts is under way.
    void DuringTheWrite(const std::function<void()>& press, const std::function<void()>& during) {
        bool ran = false;
        const auto connection = QObject::connect(&form->FrameWrites(), &TWriteWait::Started,
                                                 form.get(), [&] {
                                                     if (ran) return;
                                                     ran = true;
                                                     during();
                                                 });
        press();
        QObject::disconnect(connection);
        EXPECT_TRUE(ran) << "no write started";
    }

    PtyBoard board;
};

TEST_F(WriteWaitTest, WindowRepaintsShowsTheSendAndKeepsWhatIsTypedMeanwhile) {
    const std::size_t queued = board.StopReading();
    ASSERT_GT(queued, 0u);
    Paints labelPaints(form->Label1);
    bool sawSign = false;
    QString notice;
    QString modeDuring;
    const SeenBox box = DismissErrorBox([&] {
        DuringTheWrite([&] { form->bRNUM->click(); },
                       [&] {
                           // A paint the loop has to do: the window is alive.
                           const int before = labelPaints.count;
                           form->Label1->update();
                           EXPECT_TRUE(WaitFor([&] { return labelPaints.count > before; }));
                           EXPECT_TRUE(form->FrameWrites().Writing());
                           // The sign comes after a moment.
                           sawSign = WaitFor([&] { return form->ComLed1->Sending(); });
                           notice = form->Debug->Notice();
                           // The operator clicks into Mode, goes to its end
                           // and types 7, then Tab.
                           Click(form->eMode);
                           QTest::keyClick(Window(), Qt::Key_End);
                           QTest::keyClick(Window(), Qt::Key_7);
                           QTest::keyClick(Window(), Qt::Key_Tab);
                           modeDuring = form->eMode->text();
                           EXPECT_EQ(form->FrameWrites().Held(), 8u);  // press, release, 3 × 2 keys
                       });
    });
    EXPECT_TRUE(sawSign);
    EXPECT_EQ(notice, QStringLiteral("Sending 12 bytes to %1…").arg(QString::fromStdString(board.Path())));
    EXPECT_EQ(modeDuring, QStringLiteral("0")) << "input went through during the write";
    ASSERT_TRUE(box.shown) << "the time-out's error box";
    EXPECT_TRUE(box.text.contains(QStringLiteral("the write timed out after 1500 ms")))
        << box.text.toStdString();
    // After the box, what was typed is there, and the Tab moved on.
    EXPECT_TRUE(WaitFor([&] { return form->FrameWrites().Held() == 0; }));
    EXPECT_EQ(form->eMode->text(), QStringLiteral("07"));
    EXPECT_EQ(form->focusWidget(), form->bDT) << "Tab after eMode goes to bDT";
    EXPECT_FALSE(form->ComLed1->Sending());
    EXPECT_TRUE(form->Debug->Notice().isEmpty());
    EXPECT_TRUE(form->ComPort1.Connected());
}

TEST_F(WriteWaitTest, ButtonsPressedDuringAWriteSendInTheirOrderAfterIt) {
    const std::string first = Wire(ExpectedLine(":0Frn0=0", 1));
    const std::string second = Wire(ExpectedLine(":0Frng0", 1));
    const std::string third = Wire(ExpectedLine(":0Fnvng0", 1));
    const std::size_t queued = board.StopReading();
    std::string received;
    const SeenBox box = DismissErrorBox([&] {
        DuringTheWrite([&] { form->bRNUM->click(); },
                       [&] {
                           Click(form->bRNG);
                           Click(form->bNVNG);
                           // Nothing of them went out or into the log yet.
                           EXPECT_EQ(LogLines().size(), 1);
                           // The board reads again: the first frame gets out.
                           received = board.Receive(queued + first.size(), 5s);
                       });
    });
    EXPECT_FALSE(box.shown) << box.text.toStdString();
    EXPECT_EQ(received, std::string(queued, 'z') + first);
    ASSERT_TRUE(WaitFor([&] { return LogLines().size() == 3; }));
    EXPECT_EQ(board.Receive(second.size() + third.size(), 5s), second + third);
    EXPECT_EQ(LogLines(), (QStringList{QString::fromStdString(ExpectedLine(":0Frn0=0", 1)),
                                       QString::fromStdString(ExpectedLine(":0Frng0", 1)),
                                       QString::fromStdString(ExpectedLine(":0Fnvng0", 1))}));
}

// A shortcut pressed during a write (Ctrl+F in the log) acts afterwards, in
// its turn: no dialog opens in the middle of a write.
TEST_F(WriteWaitTest, AShortcutPressedDuringAWriteActsAfterIt) {
    form->LogAdd("a needle here");
    const std::size_t queued = board.StopReading();
    bool openDuring = true;
    DismissErrorBox([&] {
        DuringTheWrite([&] { form->bRNUM->click(); },
                       [&] {
                           Click(form->Debug);
                           QTest::keyClick(Window(), Qt::Key_F, Qt::ControlModifier);
                           openDuring = form->Debug->Commands()->FindDialog() != nullptr &&
                                        form->Debug->Commands()->FindDialog()->isVisible();
                           board.Receive(queued + 12, 5s);
                       });
    });
    EXPECT_FALSE(openDuring);
    ASSERT_TRUE(WaitFor([&] {
        return form->Debug->Commands()->FindDialog() != nullptr &&
               form->Debug->Commands()->FindDialog()->isVisible();
    }));
}

// The board vanishes while a write waits: the write ends with the port's
// failure in the error box, the lamp goes dark, and the window goes on.
TEST_F(WriteWaitTest, ABoardThatHangsUpDuringAWriteEndsIt) {
    board.StopReading();
    const SeenBox box = DismissErrorBox([&] {
        DuringTheWrite([&] { form->bRNUM->click(); }, [&] { board.HangUp(); });
    });
    EXPECT_TRUE(box.shown);
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("WriteFile function failed")) ||
                box.text.contains(QStringLiteral("the write timed out")))
        << box.text.toStdString();
    EXPECT_TRUE(WaitFor([&] { return !form->ComPort1.Connected(); }));
    EXPECT_FALSE(form->ComLed1->State());
    EXPECT_FALSE(form->FrameWrites().Writing());
    form->bRNUM->click();  // closed now: logged, not sent, no box
    EXPECT_EQ(LogLines().size(), 2);
}

// Replies that come while a write waits are logged once it has ended, whole
// and in order.
TEST_F(WriteWaitTest, RepliesDuringAWriteReachTheLogAfterIt) {
    const std::size_t queued = board.StopReading();
    DismissErrorBox([&] {
        DuringTheWrite([&] { form->bRNUM->click(); },
                       [&] {
                           board.Send("OK\r");
                           board.Send("LATE\r");
                           board.Receive(queued + 12, 5s);
                       });
    });
    ASSERT_TRUE(WaitFor([&] { return LogLines().size() == 3; }));
    EXPECT_EQ(LogLines().mid(1), (QStringList{QStringLiteral("OK[0D]"), QStringLiteral("LATE[0D]")}));
}

// A click held during a write that opens a modal dialog when it is handed
// on: the keys typed after it go to that dialog, as they would have had the
// click been handled at once, and a click held for the window under the
// dialog waits until the dialog has gone, then acts in its turn.
TEST_F(WriteWaitTest, KeysHeldAfterAClickThatOpensADialogGoToTheDialog) {
    const std::string first = Wire(ExpectedLine(":0Frn0=0", 1));
    const std::string second = Wire(ExpectedLine(":0Frng0", 1));
    const std::size_t queued = board.StopReading();
    bool dialogSeen = false;
    bool keysInDialog = false;
    int lastIndex = -1;
    int indexInDialog = -2;
    int polls = 0;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<TSetupDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) return;
        dialogSeen = true;
        if (form->FrameWrites().Held() <= 2) {  // only the click on RNG is left
            keysInDialog = true;
            if (auto* combo = qobject_cast<QComboBox*>(dialog->focusWidget())) {
                lastIndex = combo->count() - 1;
                indexInDialog = combo->currentIndex();
            }
            dialog->bCancel->click();
        } else if (++polls > 400) {  // the keys never came: a failure, not a wait
            dialog->bCancel->click();
        }
    });
    poll.start();
    std::string received;
    const SeenBox box = DismissErrorBox([&] {
        DuringTheWrite([&] { form->bRNUM->click(); },
                       [&] {
                           Click(form->bConfig);
                           QTest::keyClick(Window(), Qt::Key_End);
                           Click(form->bRNG);
                           received = board.Receive(queued + first.size(), 5s);
                       });
    });
    EXPECT_FALSE(box.shown) << box.text.toStdString();
    EXPECT_EQ(received, std::string(queued, 'z') + first);
    ASSERT_TRUE(WaitFor([&] { return LogLines().size() == 2; }));
    poll.stop();
    EXPECT_TRUE(dialogSeen);
    EXPECT_TRUE(keysInDialog) << "the held keys did not reach the dialog";
    EXPECT_EQ(indexInDialog, lastIndex) << "End in the dialog's list";
    EXPECT_EQ(board.Receive(second.size(), 5s), second);
    EXPECT_EQ(form->FrameWrites().Held(), 0u);
}

// Ctrl+F and a word typed during a write: once the write has ended the find
// window opens and the word is in its text box, as had the keys come at once.
TEST_F(WriteWaitTest, AWordTypedAfterCtrlFDuringAWriteGoesToTheFindWindow) {
    form->LogAdd("a needle here");
    const std::size_t queued = board.StopReading();
    DismissErrorBox([&] {
        DuringTheWrite([&] { form->bRNUM->click(); },
                       [&] {
                           Click(form->Debug);
                           QTest::keyClick(Window(), Qt::Key_F, Qt::ControlModifier);
                           for (const char c : std::string("needle"))
                               QTest::keyClick(Window(), c);
                           board.Receive(queued + 12, 5s);
                       });
    });
    ASSERT_TRUE(WaitFor([&] { return form->FrameWrites().Held() == 0; }));
    TLogFindDialog* find = form->Debug->Commands()->FindDialog();
    ASSERT_NE(find, nullptr);
    EXPECT_TRUE(find->isVisible());
    EXPECT_EQ(find->TextBox()->text(), QStringLiteral("needle"));
}

// The window is closed (as a signal closes it) while the write's error box
// is up and a click is still held: the box goes, the window closes, and the
// held click sends nothing to a window that is gone.
TEST_F(WriteWaitTest, AClickHeldWhenTheWindowClosesUnderTheErrorBoxSendsNothing) {
    board.StopReading();
    bool closed = false;
    bool secondBox = false;
    WatchTopLevels<QMessageBox>(
        [&] {
            DuringTheWrite([&] { form->bRNUM->click(); }, [&] { Click(form->bRNG); });
        },
        [&](QMessageBox* box) {
            if (closed) {  // a second write, after the window closed
                secondBox = true;
                box->close();
                return;
            }
            closed = true;
            CloseLikeTheCloseBox(form.get());
        });
    ASSERT_TRUE(closed) << "the time-out's error box";
    EXPECT_FALSE(form->isVisible());
    ASSERT_TRUE(WaitFor([&] { return form->FrameWrites().Held() == 0; }));
    QApplication::processEvents();
    EXPECT_FALSE(secondBox);
    EXPECT_EQ(LogLines().size(), 1) << LogLines().join(u'\n').toStdString();
}

}  // namespace
}  // namespace brevikon::test
