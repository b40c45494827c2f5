// SPDX-License-Identifier: GPL-3.0-or-later
// A write to a board that stops reading, with the operator at the window
// meanwhile: the window repaints and says a frame is being sent; clicks and
// keys given during the write are handled afterwards, in their order; the
// frames go out one at a time in the order of their buttons. Events come
// through the window system's path (QTest on the window), as a person's do.
// On Linux the board is a pseudo-terminal of the test's own; on Windows (under
// wine) it is the one tests/win/pty_board_server.py maps as COM1.
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>
#include <chrono>
#include <string>

#include "dialog_support.h"
#include "logview/LogCommands.h"
#include "logview/LogFind.h"
#include "logview/LogView.h"
#include "ui/CloseRequests.h"
#include "ui/ComLed.h"
#include "ui/WriteWait.h"
#include "ui_support.h"
#include "window_input.h"
#if defined(_WIN32)
#include <windows.h>

#include "tests/win/remote_board.h"
#else
#include "tests/link/pty_board.h"
#endif

namespace brevikon::test {
namespace {

#if defined(_WIN32)
// COM1 of the wine prefix, a pseudo-terminal on the Linux side.
class WireBoard : public RemoteBoard {
  public:
    std::string Path() const { return kPort; }
};
#else
class WireBoard : public PtyBoard {
  public:
    bool Connected() const { return true; }
};
#endif

// The window system's request to close the window, as its close box sends
// it: WM_CLOSE on Windows, the platform's close event elsewhere.
void AskToClose(QWidget* window) {
#if defined(_WIN32)
    PostMessageW(reinterpret_cast<HWND>(window->winId()), WM_CLOSE, 0, 0);
#else
    QCoreApplication::postEvent(window->windowHandle(), new QCloseEvent);
#endif
}

// What hiding a shown window may take beyond the close request's own work.
// Wine's X11 driver, on an X server without a window manager (the Windows
// tests' Xvfb), waits up to 2 s for the window's withdrawn state that only a
// window manager sets, so every hide there takes about 2 s; a standalone
// program calling ShowWindow(SW_HIDE) measures the same.
std::chrono::milliseconds WindowHideAllowance() {
#if defined(_WIN32)
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const bool wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    if (wine) return std::chrono::milliseconds(2500);
#endif
    return std::chrono::milliseconds(0);
}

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
        if (!board.Connected()) GTEST_SKIP() << "no board: run under tests/win/pty_board_server.py";
        // A close request during a write ends every write to come in the
        // process, as the program ends with it; ctest runs each test alone.
        if (TComPort::Interrupted())
            GTEST_SKIP() << "a close request earlier in this process ended its writes";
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

    // A write time-out far longer than the test's own steps can take, for
    // tests whose board reads again (or whose window closes) before it.
    void LongWriteTimeOut() {
        TComTimeouts t = form->ComPort1.Timeouts();
        t.WriteTotalConstant = 60000;
        form->ComPort1.SetTimeouts(t);
    }

    // A left click in the middle of a control, through the window.
    void Click(QWidget* control) const {
        MouseClick(Window(), control->mapTo(form.get(), control->rect().center()));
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

    WireBoard board;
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
                           KeyClick(Window(), Qt::Key_End);
                           KeyClick(Window(), Qt::Key_7);
                           KeyClick(Window(), Qt::Key_Tab);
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
                           KeyClick(Window(), Qt::Key_F, Qt::ControlModifier);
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
                           KeyClick(Window(), Qt::Key_End);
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
                           KeyClick(Window(), Qt::Key_F, Qt::ControlModifier);
                           for (const char c : std::string("needle"))
                               KeyClick(Window(), c);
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

// A close request during a write that would wait for minutes (1000 ms +
// 100 ms a byte of 3013): the write ends at once, the window closes without
// an error box, and of the frame only what the board took before has gone
// out; nothing of it follows later.
TEST_F(WriteWaitTest, ACloseRequestEndsAWriteThatWaits) {
    TComTimeouts t = form->ComPort1.Timeouts();
    t.WriteTotalConstant = 1000;
    t.WriteTotalMultiplier = 100;
    form->ComPort1.SetTimeouts(t);
    form->eRSTRval->setText(QString(3000, QLatin1Char('x')));
    const std::size_t queued = board.StopReading();
    ASSERT_GT(queued, 0u);
    std::chrono::steady_clock::time_point requested;
    std::chrono::steady_clock::time_point handlerEnded;
    const SeenBox box = DismissErrorBox([&] {
        DuringTheWrite([&] { form->bRSTR->click(); },
                       [&] {
                           requested = std::chrono::steady_clock::now();
                           AskToClose(form.get());
                       });
        handlerEnded = std::chrono::steady_clock::now();
    });
    using ms = std::chrono::milliseconds;
    const ms writeEnded =
        std::chrono::duration_cast<ms>(form->FrameWrites().LastWriteEnded() - requested);
    const ms closed = std::chrono::duration_cast<ms>(handlerEnded - requested);
    std::printf("the write ended %lld ms after the close request, the window closed after %lld ms\n",
                static_cast<long long>(writeEnded.count()), static_cast<long long>(closed.count()));
    EXPECT_FALSE(box.shown) << box.text.toStdString();
    EXPECT_TRUE(form->FrameWrites().CloseRequested());
    EXPECT_FALSE(form->FrameWrites().Writing());
    EXPECT_FALSE(form->isVisible());
    // The port gives the write back at once, far inside its time-out of
    // 302.3 s; the window's closing adds what hiding a window costs there.
    EXPECT_GE(writeEnded.count(), 0);
    EXPECT_LT(writeEnded, ms(500));
    EXPECT_LT(closed, ms(500) + WindowHideAllowance());
    // The port is given back with the window; the board finds a part of the
    // frame at most after its stuffing (which wine's purge of a
    // pseudo-terminal takes back in part).
    form.reset();
    const std::string line = board.Receive(queued + 3013, 2s);
    EXPECT_LT(line.size(), queued + 3013);
    EXPECT_EQ(line.find(std::string(3000, 'x')), std::string::npos);
}

// The same button pressed ten times during a write, the value changed
// before each press: once the first frame is out the ten follow, one at a
// time, each as its value stood when its button was pressed. With a close
// request instead, none of the ten goes out.
TEST_F(WriteWaitTest, TenPressesDuringAWriteSendTenFramesInOrderAndNoneAfterAClose) {
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed during the write" : "the board reads again");
        if (close) {
            TearDown();
            SetUp();
        }
        LongWriteTimeOut();
        const std::string first = Wire(ExpectedLine(":0Frn0=0", 1));
        std::string rest;
        QStringList logged{QString::fromStdString(ExpectedLine(":0Frn0=0", 1))};
        for (int i = 1; i <= 10; ++i) {
            const std::string line = ExpectedLine(":0Frn0=" + std::to_string(i), 1);
            rest += Wire(line);
            logged << QString::fromStdString(line);
        }
        const std::size_t queued = board.StopReading();
        ASSERT_GT(queued, 0u);
        std::string received;
        const SeenBox box = DismissErrorBox([&] {
            DuringTheWrite([&] { form->bRNUM->click(); },
                           [&] {
                               for (int i = 1; i <= 10; ++i) {
                                   Click(form->eRNUMval);
                                   KeyClick(Window(), Qt::Key_A, Qt::ControlModifier);
                                   for (const char c : std::to_string(i))
                                       KeyClick(Window(), c);
                                   Click(form->bRNUM);
                               }
                               EXPECT_EQ(LogLines().size(), 1);
                               if (close) AskToClose(form.get());
                               else received = board.Receive(queued + first.size(), 20s);
                           });
        });
        EXPECT_FALSE(box.shown) << box.text.toStdString();
        if (close) {
            ASSERT_TRUE(WaitFor([&] { return form->FrameWrites().Held() == 0; }));
            QApplication::processEvents();
            EXPECT_FALSE(form->isVisible());
            EXPECT_EQ(LogLines().size(), 1) << LogLines().join(u'\n').toStdString();
            form.reset();
            const std::string got = board.Receive(queued + first.size() + rest.size(), 2s);
            EXPECT_LE(got.size(), queued + first.size())
                << "a held press sent after the close: " << got.substr(got.find_first_not_of('z'));
            continue;
        }
        EXPECT_EQ(received, std::string(queued, 'z') + first);
        ASSERT_TRUE(WaitFor([&] { return LogLines().size() == logged.size(); }));
        EXPECT_EQ(LogLines(), logged);
        EXPECT_EQ(board.Receive(rest.size(), 20s), rest);
        EXPECT_EQ(board.Receive(1, 200ms), "");
    }
}

// Clear, Close and Open pressed during a write, between command buttons:
// each acts after the write in its turn. The log is cleared before the
// frames after it are logged; a frame pressed while the port was closed is
// logged and not sent; Open opens the port again for the frames after it.
TEST_F(WriteWaitTest, ClearCloseAndOpenHeldDuringAWriteActInTheirTurn) {
    const std::string first = Wire(ExpectedLine(":0Frn0=0", 1));
    const QString rng = QString::fromStdString(ExpectedLine(":0Frng0", 1));
    const QString nvng = QString::fromStdString(ExpectedLine(":0Fnvng0", 1));
    const QString eeng = QString::fromStdString(ExpectedLine(":0Feeng0", 1));
    LongWriteTimeOut();
    const std::size_t queued = board.StopReading();
    ASSERT_GT(queued, 0u);
    std::string received;
    const SeenBox box = DismissErrorBox([&] {
        DuringTheWrite([&] { form->bRNUM->click(); },
                       [&] {
                           for (QPushButton* b : {form->bClear, form->bOpen, form->bNVNG, form->bOpen,
                                                  form->bRNG, form->bEENG})
                               Click(b);
                           EXPECT_TRUE(form->ComPort1.Connected());
                           EXPECT_EQ(LogLines().size(), 1);
                           received = board.Receive(queued + first.size(), 20s);
                       });
    });
    EXPECT_FALSE(box.shown) << box.text.toStdString();
    EXPECT_EQ(received, std::string(queued, 'z') + first);
    ASSERT_TRUE(WaitFor([&] { return form->FrameWrites().Held() == 0 && LogLines().size() == 3; }))
        << LogLines().join(u'|').toStdString();
    EXPECT_EQ(LogLines(), (QStringList{nvng, rng, eeng}));
    EXPECT_TRUE(form->ComPort1.Connected());
    const std::string after = Wire(rng.toStdString()) + Wire(eeng.toStdString());
    EXPECT_EQ(board.Receive(after.size(), 20s), after);
    EXPECT_EQ(board.Receive(1, 200ms), "");
}

}  // namespace
}  // namespace brevikon::test
