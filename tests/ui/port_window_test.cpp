// SPDX-License-Identifier: GPL-3.0-or-later
// The window with its port against real pseudo-terminals: opening, the
// lamp, frames out and replies in through the log, the setup dialog on an
// open port, failures in the error box, a flood, and a board hanging up.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "dialog_support.h"
#include "link/rx_line.h"
#include "logview/LogSink.h"
#include "logview/LogView.h"
#include "tests/link/pty_board.h"
#include "tests/link/ser2net_gateway.h"
#include "ui/Application.h"
#include "ui/ComLed.h"
#include "ui/PortNotifier.h"
#include "ui_support.h"

namespace brevikon::test {
namespace {

using namespace std::chrono_literals;

// The wire text of a frame whose log line is `line`.
std::string Wire(const std::string& line) {
    return line.substr(0, line.size() - 4) + '\r';
}

// The lamp's state at each of its paints.
class PaintLog : public QObject {
  public:
    explicit PaintLog(TComLed* lamp) : lamp_(lamp) { lamp->installEventFilter(this); }
    ~PaintLog() override { lamp_->removeEventFilter(this); }
    std::vector<bool> states;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) states.push_back(lamp_->State());
        return false;
    }

  private:
    TComLed* lamp_;
};

// A port name under /dev for a pseudo-terminal, as virtual-port tools make
// them, so that the port list offers it.
class DevLink {
  public:
    explicit DevLink(const std::string& target) {
        static int serial = 0;
        path_ = "/dev/ttyBrevikonUT" + std::to_string(getpid()) + "x" + std::to_string(serial++);
        std::filesystem::create_symlink(target, path_);
    }
    ~DevLink() { ::unlink(path_.c_str()); }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

bool DevWritable() {
    return ::access("/dev", W_OK) == 0;
}

// Descriptors of this process open on `path`.
int OpenCount(const std::string& path) {
    int n = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(fd.path(), ec) == path) ++n;
    }
    return n;
}

// Waits for `done` without running the event loop, so the port's watch
// takes nothing meanwhile.
bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A pseudo-terminal's master reports the line settings of its slave, the
// device the port has open.
speed_t OutputSpeed(int fd) {
    termios t{};
    return tcgetattr(fd, &t) == 0 ? cfgetospeed(&t) : 0;
}

class PortWindowTest : public FormTest {
  protected:
    void SetUp() override {
        FormTest::SetUp();
        RxLine.clear();
        form->ComPort1.SetPort(board.Path());
    }

    void Open() {
        form->bOpen->click();
        ASSERT_TRUE(form->ComPort1.Connected());
    }

    int ShownLines() const { return static_cast<int>(form->Debug->LineCount()) - 1; }

    bool WaitForLines(int count) {
        return WaitFor([&] { return ShownLines() >= count; });
    }

    // Lets bytes pile up on the line, then runs one round of the port's event
    // handling directly, as the watch would: the lines it completes wait to
    // be shown, since the log takes them from the next turn of the loop on.
    void TakeABacklog() {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (form->ComPort1.InputCount() < 1000) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the flood does not come";
            std::this_thread::sleep_for(1ms);
        }
        form->ComPort1.HandleEvents();
        ASSERT_GT(form->CommandLog().Waiting(), 0u);
    }

    PtyBoard board;
    const std::string rnum_ = ExpectedLine(":0Frn0=0", 1);
};

TEST_F(PortWindowTest, OpenSendReceiveClose) {
    EXPECT_FALSE(form->ComLed1->State());
    PaintLog paints(form->ComLed1);

    form->bOpen->click();
    ASSERT_TRUE(form->ComPort1.Connected());
    // Lit and repainted before the click has returned.
    EXPECT_TRUE(form->ComLed1->State());
    EXPECT_EQ(paints.states, std::vector<bool>{true});
    EXPECT_EQ(form->bOpen->text(), QStringLiteral("Open"));
    EXPECT_TRUE(form->PortEvents().Watching());

    form->bRNUM->click();
    EXPECT_EQ(board.Receive(Wire(rnum_).size(), 2s), Wire(rnum_));
    EXPECT_EQ(board.Receive(1, 100ms), "");
    board.Send("\x4F\x4B\x0D");
    ASSERT_TRUE(WaitForLines(2));
    EXPECT_EQ(LogLines(), (QStringList{QString::fromStdString(rnum_), QStringLiteral("OK[0D]")}));

    form->bOpen->click();
    EXPECT_FALSE(form->ComPort1.Connected());
    EXPECT_FALSE(form->ComLed1->State());
    EXPECT_EQ(paints.states, (std::vector<bool>{true, false}));
    EXPECT_EQ(form->bOpen->text(), QStringLiteral("Open"));
    EXPECT_FALSE(form->PortEvents().Watching());

    // Closed: the frame is logged, nothing goes out.
    form->bRNUM->click();
    EXPECT_EQ(LogLines().size(), 3);
    EXPECT_EQ(board.Receive(1, 200ms), "");
}

// Received lines reach the log while a modal window (the setup dialog, the
// error box) runs its own loop.
TEST_F(PortWindowTest, RepliesArriveWhileAModalWindowIsOpen) {
    struct Case {
        const char* what;
        std::function<void(TForm1&)> open;
    };
    const Case cases[] = {
        {"setup dialog", [](TForm1& f) { f.bConfig->click(); }},
        {"error box", [](TForm1&) { RunGuarded([] { throw EComPort(kErrWriteFile, 5); }); }},
    };
    Open();
    const TPortSetup before = PortSetupOf(form->ComPort1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        form->LogClear();
        bool seen = false;
        QStringList linesWhileOpen;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (seen || !modal || !modal->isVisible()) return;
            seen = true;
            board.Send("R1\r\x01R2\r");
            WaitForLines(2);
            linesWhileOpen = LogLines();
            modal->close();
        });
        poll.start();
        c.open(*form);
        poll.stop();
        EXPECT_TRUE(seen);
        EXPECT_EQ(linesWhileOpen,
                  (QStringList{QStringLiteral("R1[0D]"), QStringLiteral("[01]R2[0D]")}));
    }
    EXPECT_EQ(PortSetupOf(form->ComPort1), before);
    EXPECT_TRUE(form->ComPort1.Connected());
}

TEST_F(PortWindowTest, ClearKeepsAHalfReceivedReply) {
    Open();
    board.Send("X\rAB");
    ASSERT_TRUE(WaitFor([] { return RxLine == "AB"; }));
    EXPECT_EQ(LogLines(), QStringList{QStringLiteral("X[0D]")});
    form->bClear->click();
    EXPECT_TRUE(LogLines().isEmpty());
    board.Send("C\r");
    ASSERT_TRUE(WaitForLines(1));
    EXPECT_EQ(LogLines(), QStringList{QStringLiteral("ABC[0D]")});
}

// Text pending when the port is closed is completed after it is reopened.
TEST_F(PortWindowTest, PendingTextOutlivesClosingAndReopening) {
    Open();
    board.Send("AB");
    ASSERT_TRUE(WaitFor([] { return RxLine == "AB"; }));
    form->bOpen->click();
    form->bOpen->click();
    ASSERT_TRUE(form->ComPort1.Connected());
    board.Send("C\r");
    ASSERT_TRUE(WaitForLines(1));
    EXPECT_EQ(LogLines(), QStringList{QStringLiteral("ABC[0D]")});
}

// The receive handler takes exactly Count bytes, and nothing for a Count of
// 0 or below. The bytes wait on the line, not yet announced by the watch.
TEST_F(PortWindowTest, ReceiveHandlerTakesExactlyCountBytes) {
    Open();
    RxLine = "P";
    board.Send("AB\rC");
    ASSERT_TRUE(WaitUntil([&] { return form->ComPort1.InputCount() == 4; }));
    for (const int count : {0, -1, INT_MIN}) {
        SCOPED_TRACE(count);
        form->ComPort1RxChar(form->ComPort1, count);
        EXPECT_EQ(form->ComPort1.InputCount(), 4);
        EXPECT_EQ(RxLine, "P");
    }
    form->ComPort1RxChar(form->ComPort1, 2);
    EXPECT_EQ(form->ComPort1.InputCount(), 2);
    EXPECT_EQ(RxLine, "PAB");
    form->ComPort1RxChar(form->ComPort1, 1);
    EXPECT_EQ(form->ComPort1.InputCount(), 1);
    EXPECT_EQ(RxLine, "");
    ASSERT_TRUE(WaitFor([&] { return RxLine == "C"; }));
    EXPECT_EQ(LogLines(), QStringList{QStringLiteral("PAB[0D]")});
}

// A board that takes nothing (as CTS held inactive under "Hardware" would):
// the click's write ends at the time-out (WriteTotalConstant + WriteTotalMultiplier
// ms per byte) and the error box says so, with how much of the frame the board
// took. The frame stays logged, nothing else is, and the port stays open.
TEST_F(PortWindowTest, WriteThatCannotGoOutShowsTheTimeOutInTheErrorBox) {
    struct Case {
        const char* name;
        int constantMs, perByteMs;
        int limitMs;  // of the 12-byte RNUM frame
    };
    const Case cases[] = {
        {"the start time-outs", 1000, 100, 2200},
        {"shorter time-outs", 200, 10, 320},
    };
    const std::string wire = Wire(rnum_);
    ASSERT_EQ(wire.size(), 12u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TComTimeouts timeouts = form->ComPort1.Timeouts();
        timeouts.WriteTotalConstant = c.constantMs;
        timeouts.WriteTotalMultiplier = c.perByteMs;
        form->ComPort1.SetTimeouts(timeouts);
        if (!form->ComPort1.Connected()) Open();
        form->LogClear();
        const std::size_t queued = board.StopReading();
        ASSERT_GT(queued, 0u);

        const auto start = std::chrono::steady_clock::now();
        const SeenBox box = DismissErrorBox([&] { form->bRNUM->click(); });
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(box.shown);
        const QRegularExpression message(QRegularExpression::anchoredPattern(
            QRegularExpression::escape(QString::fromStdString(board.Path())) +
            QStringLiteral(": the write timed out after %1 ms; "
                           "the board took (\\d+) of 12 bytes\\.")
                .arg(c.limitMs)));
        const QRegularExpressionMatch m = message.match(box.text);
        ASSERT_TRUE(m.hasMatch()) << box.text.toStdString();
        const int takenBytes = m.captured(1).toInt();
        EXPECT_LT(takenBytes, 12);
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_GE(took, std::chrono::milliseconds(c.limitMs) - 20ms);
        EXPECT_EQ(LogLines(), QStringList{QString::fromStdString(rnum_)});
        EXPECT_TRUE(form->ComPort1.Connected());
        EXPECT_TRUE(form->ComLed1->State());

        // What the board took is in its input behind what filled the line;
        // once it reads again the next frame goes out whole, without a box.
        const std::string late = board.Receive(queued + static_cast<std::size_t>(takenBytes), 5s);
        EXPECT_EQ(late,
                  std::string(queued, 'z') + wire.substr(0, static_cast<std::size_t>(takenBytes)));
        const SeenBox none = DismissErrorBox([&] { form->bRNUM->click(); });
        EXPECT_FALSE(none.shown) << none.text.toStdString();
        EXPECT_EQ(board.Receive(wire.size(), 2s), wire);
        EXPECT_EQ(board.Receive(1, 100ms), "");
    }
}

// The second line names the device the name stands for and the system's
// reason, whatever kept the port from opening.
TEST_F(PortWindowTest, OpenFailureNamesTheDeviceAndTheReason) {
    TComPort holder;  // another program holding the board's port
    holder.SetPort(board.Path());
    holder.Open();
    struct Case {
        std::string name;
        QString text;
    } cases[] = {
        {"COM200", QStringLiteral("Unable to open com port (win error code: 2)\n"
                                  "/dev/ttyS199: No such file or directory.")},
        {board.Path(), QStringLiteral("Unable to open com port (win error code: 16)\n%1: Device or "
                                      "resource busy.")
                           .arg(QString::fromStdString(board.Path()))},
        {"/dev/null/port", QStringLiteral("Unable to open com port (win error code: 20)\n"
                                          "/dev/null/port: Not a directory.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form->ComPort1.SetPort(c.name);
        const SeenBox box = DismissErrorBox([&] { form->bOpen->click(); });
        EXPECT_EQ(box.text, c.text);
        EXPECT_FALSE(form->ComPort1.Connected());
    }
}

// A text the board's character set cannot carry is refused with the error
// box, naming the character and the field: nothing is logged or sent.
TEST_F(PortWindowTest, TextWithoutAWindows1251ByteIsRefused) {
    Open();
    struct Case {
        QLineEdit* field;
        QPushButton* button;
        QString text;
        QString message;
    } cases[] = {
        {form->eRSTRval, form->bRSTR, QStringLiteral("снег☃"),
         QStringLiteral("RSTR text: U+2603 has no Windows-1251 byte.")},
        {form->eRSTRSval, form->bRSTRS, QStringLiteral("a\u00A0b\u20AC😀"),
         QStringLiteral("RSTRS text: U+1F600 has no Windows-1251 byte.")},
        {form->eNVSTRval, form->bNVSTR, QStringLiteral("\uFFFD"),
         QStringLiteral("NVSTR text: U+FFFD has no Windows-1251 byte.")},
        {form->eEESTRval, form->bEESTR, QStringLiteral("ok\u3042"),
         QStringLiteral("EESTR text: U+3042 has no Windows-1251 byte.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        form->LogClear();
        c.field->setText(c.text);
        const SeenBox box = DismissErrorBox([&] { c.button->click(); });
        EXPECT_TRUE(box.shown);
        EXPECT_EQ(box.text, c.message);
        EXPECT_TRUE(LogLines().isEmpty());
        EXPECT_EQ(board.Receive(1, 100ms), "");
        c.field->setText(QStringLiteral("0"));
    }
    // Every character Windows-1251 has goes out as its byte.
    form->eRSTRval->setText(QStringLiteral("снег №5 €"));
    const SeenBox none = DismissErrorBox([&] { form->bRSTR->click(); });
    EXPECT_FALSE(none.shown) << none.text.toStdString();
    const std::string body = std::string(":0Frs0=0,") + "\xF1\xED\xE5\xE3 \xB9" + "5 \x88";
    EXPECT_EQ(board.Receive(body.size() + 4, 2s).substr(0, body.size()), body);
}

// A reply longer than any buffer on the way shows nothing until its carriage
// return, then comes out as one line.
TEST_F(PortWindowTest, LongReplyIsOneLine) {
    Open();
    const std::string text(70000, 'x');
    // In pieces, letting the window read each before the next.
    for (std::size_t at = 0; at < text.size(); at += 2000) {
        const std::string_view piece = std::string_view(text).substr(at, 2000);
        board.Send(piece);
        ASSERT_TRUE(WaitFor([&] { return RxLine.size() == at + piece.size(); }));
    }
    ASSERT_TRUE(WaitFor([&] { return RxLine.size() == text.size(); }));
    EXPECT_EQ(ShownLines(), 0);
    board.Send("\ry\r");
    ASSERT_TRUE(WaitForLines(2));
    EXPECT_EQ(LogLines(),
              (QStringList{QString::fromStdString(text + "[0D]"), QStringLiteral("y[0D]")}));
}

TEST_F(PortWindowTest, OpenOnAMissingDeviceShowsTheErrorAndStaysDark) {
    form->ComPort1.SetPort("/dev/brevikon-no-such-port");
    PaintLog paints(form->ComLed1);
    for (int click = 0; click < 2; ++click) {
        const SeenBox box = DismissErrorBox([&] { form->bOpen->click(); });
        EXPECT_TRUE(box.shown);
        // The component's line exactly, then the device and the reason (the
        // box puts a full stop behind a message that ends in a letter).
        EXPECT_EQ(box.text, QStringLiteral("Unable to open com port (win error code: 2)\n"
                                           "/dev/brevikon-no-such-port: No such file or directory."));
        EXPECT_FALSE(form->ComPort1.Connected());
        EXPECT_FALSE(form->ComLed1->State());
        EXPECT_FALSE(form->PortEvents().Watching());
    }
    EXPECT_EQ(std::count(paints.states.begin(), paints.states.end(), true), 0);

    // The window goes on working.
    form->ComPort1.SetPort(board.Path());
    Open();
    EXPECT_TRUE(form->ComLed1->State());
}

TEST_F(PortWindowTest, OkWithAnotherRateKeepsThePortOpen) {
    Open();
    ASSERT_EQ(OutputSpeed(board.Master()), static_cast<speed_t>(B9600));
    PaintLog paints(form->ComLed1);
    ASSERT_TRUE(WithSetupDialog([&] { form->bConfig->click(); },
                                [](TSetupDialog& d) {
                                    Pick(d.cbBaudRate, "19200");
                                    d.bOk->click();
                                }));
    EXPECT_TRUE(form->ComPort1.Connected());
    EXPECT_TRUE(form->ComLed1->State());
    // Never dark meanwhile.
    EXPECT_EQ(std::count(paints.states.begin(), paints.states.end(), false), 0);
    EXPECT_EQ(form->ComPort1.BaudRate(), br19200);
    EXPECT_EQ(OutputSpeed(board.Master()), static_cast<speed_t>(B19200));

    form->bRNUM->click();
    EXPECT_EQ(board.Receive(Wire(rnum_).size(), 2s), Wire(rnum_));
    board.Send("OK\r");
    EXPECT_TRUE(WaitForLines(2));
}

TEST_F(PortWindowTest, CancelAfterChangingEveryListChangesNothing) {
    Open();
    const TPortSetup before = PortSetupOf(form->ComPort1);
    const TComFlowControl flowBefore = form->ComPort1.FlowControl();
    PaintLog paints(form->ComLed1);
    ASSERT_TRUE(WithSetupDialog([&] { form->bConfig->click(); },
                                [](TSetupDialog& d) {
                                    if (d.cbPort->count() > 0) d.cbPort->setCurrentIndex(0);
                                    Pick(d.cbBaudRate, "115200");
                                    Pick(d.cbDataBits, "7");
                                    Pick(d.cbStopBits, "2");
                                    Pick(d.cbParity, "Odd");
                                    Pick(d.cbFlowControl, "Software");
                                    d.bCancel->click();
                                }));
    EXPECT_EQ(PortSetupOf(form->ComPort1), before);
    EXPECT_EQ(form->ComPort1.FlowControl(), flowBefore);
    EXPECT_TRUE(form->ComPort1.Connected());
    // Never dark meanwhile.
    EXPECT_EQ(std::count(paints.states.begin(), paints.states.end(), false), 0);
    EXPECT_EQ(OutputSpeed(board.Master()), static_cast<speed_t>(B9600));
}

// OK with another port while open closes the port and opens the new one:
// the lamp goes dark, then lights again, or stays dark with the message
// when the new port cannot be opened.
// A board behind a gateway: the settings file names the gateway's port, the
// setup dialog offers it beside the machine's own, and the window opens it,
// sends a frame through it and logs the board's reply as from a local line.
TEST_F(PortWindowTest, ANetworkPortOfTheSettingsFileOpensSendsAndReceives) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.path());
    PtyBoard far;
    Ser2netGateway gateway(far.Path());
    {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("brevikon"),
                           QStringLiteral("brevikon"));
        settings.setValue(QStringLiteral("ports/network"),
                          QStringList{QString::fromStdString(gateway.Rfc2217())});
    }
    ASSERT_TRUE(WithSetupDialog([&] { form->bConfig->click(); },
                                [&](TSetupDialog& d) {
                                    Pick(d.cbPort, gateway.Rfc2217().c_str());
                                    Pick(d.cbBaudRate, "19200");
                                    d.bOk->click();
                                }));
    EXPECT_EQ(form->ComPort1.Port(), gateway.Rfc2217());
    Open();
    EXPECT_TRUE(form->ComLed1->State());
    // The rate went through the gateway to the board's line.
    EXPECT_EQ(OutputSpeed(far.Master()), static_cast<speed_t>(B19200));

    form->bRNUM->click();
    EXPECT_EQ(far.Receive(Wire(rnum_).size(), 10s), Wire(rnum_));
    far.Send("OK\r");
    EXPECT_TRUE(WaitFor([&] { return LastLogLine() == QStringLiteral("OK[0D]"); }));

    form->bOpen->click();
    EXPECT_FALSE(form->ComPort1.Connected());
    EXPECT_FALSE(form->ComLed1->State());
}

TEST_F(PortWindowTest, OkWithAnotherPortReopensThere) {
    if (!DevWritable())
        GTEST_SKIP() << "/dev is not writable; the port list cannot offer a test port";
    PtyBoard second;
    const DevLink link(second.Path());
    PtyBoard held;
    const DevLink heldLink(held.Path());
    TComPort holder;  // keeps `held` busy
    holder.SetPort(held.Path());
    holder.Open();

    Open();
    {
        PaintLog paints(form->ComLed1);
        ASSERT_TRUE(WithSetupDialog([&] { form->bConfig->click(); },
                                    [&](TSetupDialog& d) {
                                        Pick(d.cbPort, link.Path().c_str());
                                        Pick(d.cbBaudRate, "38400");
                                        d.bOk->click();
                                    }));
        EXPECT_EQ(paints.states, (std::vector<bool>{false, true}));
    }
    EXPECT_TRUE(form->ComPort1.Connected());
    EXPECT_TRUE(form->ComLed1->State());
    EXPECT_EQ(form->ComPort1.Port(), link.Path());
    EXPECT_EQ(OutputSpeed(second.Master()), static_cast<speed_t>(B38400));

    form->bRNUM->click();
    EXPECT_EQ(second.Receive(Wire(rnum_).size(), 2s), Wire(rnum_));
    EXPECT_EQ(board.Receive(1, 200ms), "");
    second.Send("NEW\r");
    EXPECT_TRUE(WaitFor([&] { return LastLogLine() == QStringLiteral("NEW[0D]"); }));

    // A port that cannot be opened: closed, dark, the new name kept, the
    // other choices not stored.
    {
        PaintLog paints(form->ComLed1);
        SeenBox box;
        ASSERT_TRUE(WithSetupDialog([&] { box = DismissErrorBox([&] { form->bConfig->click(); }); },
                                    [&](TSetupDialog& d) {
                                        Pick(d.cbPort, heldLink.Path().c_str());
                                        Pick(d.cbBaudRate, "57600");
                                        d.bOk->click();
                                    }));
        EXPECT_TRUE(box.shown);
        EXPECT_TRUE(
            box.text.startsWith(QStringLiteral("Unable to open com port (win error code: ")))
            << box.text.toStdString();
        EXPECT_EQ(paints.states, std::vector<bool>{false});
    }
    EXPECT_FALSE(form->ComPort1.Connected());
    EXPECT_FALSE(form->ComLed1->State());
    EXPECT_FALSE(form->PortEvents().Watching());
    EXPECT_EQ(form->ComPort1.Port(), heldLink.Path());
    EXPECT_EQ(form->ComPort1.BaudRate(), br38400);
}

// The writing side of a flood: numbered 10-byte lines, as fast as the line
// takes them.
class Flood {
  public:
    Flood(int master, int lines)
        : thread_([=, this] {
              std::string chunk;
              for (int i = 0; i < lines; ++i) {
                  char line[16];
                  std::snprintf(line, sizeof line, "%09d\r", i);
                  chunk += line;
                  if (chunk.size() >= 4000 || i + 1 == lines) {
                      Write(master, chunk);
                      chunk.clear();
                  }
              }
              done_ = true;
          }) {}
    ~Flood() { thread_.join(); }
    bool Done() const { return done_; }

  private:
    static void Write(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            } else {
                std::this_thread::sleep_for(100us);
            }
        }
    }

    std::atomic<bool> done_ = false;
    std::thread thread_;
};

QString Numbered(int i) {
    return QStringLiteral("%1[0D]").arg(i, 9, 10, QLatin1Char('0'));
}

// Every line of a flood arrives, in order; a frame sent while a backlog
// drains is logged after the lines received before it.
TEST_F(PortWindowTest, FloodArrivesCompleteAndInOrderAroundAFrame) {
    constexpr int kLines = 100000;
    Open();
    int receivedBeforeFrame = -1;
    {
        Flood flood(board.Master(), kLines);
        ASSERT_NO_FATAL_FAILURE(TakeABacklog());
        receivedBeforeFrame = ShownLines() + static_cast<int>(form->CommandLog().Waiting());
        form->bRNUM->click();
        ASSERT_TRUE(WaitFor([&] { return flood.Done() && ShownLines() >= kLines + 1; }, 60000));
    }
    EXPECT_EQ(ShownLines(), kLines + 1);
    EXPECT_EQ(form->CommandLog().Waiting(), 0u);
    EXPECT_TRUE(RxLine.empty());

    const TLogView* log = form->Debug;
    int number = 0;
    for (int i = 0; i < kLines + 1; ++i) {
        const QString text = log->LineText(i);
        if (i == receivedBeforeFrame) {
            ASSERT_EQ(text.toStdString(), rnum_) << "line " << i;
            continue;
        }
        ASSERT_EQ(text, Numbered(number)) << "line " << i;
        ++number;
    }
    EXPECT_EQ(log->LineText(kLines + 1), QString());
    EXPECT_EQ(board.Receive(Wire(rnum_).size(), 2s), Wire(rnum_));
}

// A board that talks without pause, a line every millisecond as at 115200
// bit/s: every line arrives in order, while the port wakes the loop for a
// few lines at a time rather than for each.
TEST_F(PortWindowTest, SlowSteadyLinesArriveWithFewWakeups) {
    constexpr int kLines = 300;
    Open();
    const long long wakeupsBefore = form->PortEvents().Wakeups();
    std::thread talker([&] {
        for (int i = 0; i < kLines; ++i) {
            board.Send(Numbered(i).left(9).toStdString() + '\r');
            std::this_thread::sleep_for(1ms);
        }
    });
    const bool all = WaitFor([&] { return ShownLines() >= kLines; }, 20000);
    talker.join();
    ASSERT_TRUE(all);
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(form->Debug->LineText(i), Numbered(i)) << i;
    EXPECT_LT(form->PortEvents().Wakeups() - wakeupsBefore, kLines / 4);
    EXPECT_TRUE(form->PortEvents().Watching());
}

// Clear during a backlog also drops the received lines still waiting; the
// line that was half received goes on whole.
TEST_F(PortWindowTest, ClearDuringAFloodDropsTheWaitingLines) {
    constexpr int kLines = 60000;
    Open();
    int firstAfterClear = -1;
    {
        Flood flood(board.Master(), kLines);
        ASSERT_NO_FATAL_FAILURE(TakeABacklog());
        firstAfterClear = ShownLines() + static_cast<int>(form->CommandLog().Waiting());
        form->bClear->click();
        EXPECT_EQ(ShownLines(), 0);
        EXPECT_EQ(form->CommandLog().Waiting(), 0u);
        ASSERT_TRUE(WaitFor(
            [&] { return flood.Done() && ShownLines() >= kLines - firstAfterClear; }, 60000));
    }
    EXPECT_EQ(ShownLines(), kLines - firstAfterClear);
    const TLogView* log = form->Debug;
    for (int i = 0; i < kLines - firstAfterClear; ++i) {
        ASSERT_EQ(log->LineText(i), Numbered(firstAfterClear + i)) << "line " << i;
    }
}

// The board's end goes away (an adapter pulled, socat ended): the window
// closes the port at once, without a word, keeps what was received, and
// Open works again once the link is back under the same name.
TEST_F(PortWindowTest, HangUpClosesThePortAndOpenWorksAgainAtTheSameLink) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("brevikon-hangup-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path link = dir / "ttyV0";
    std::filesystem::remove(link);
    std::filesystem::create_symlink(board.Path(), link);
    form->ComPort1.SetPort(link.string());
    PaintLog paints(form->ComLed1);

    Open();
    EXPECT_TRUE(form->ComLed1->State());
    board.Send("AB\rCD");
    ASSERT_TRUE(WaitForLines(1));
    ASSERT_TRUE(WaitFor([&] { return RxLine == "CD"; }));
    paints.states.clear();
    const SeenBox box = DismissErrorBox([&] {
        board.HangUp();
        ASSERT_TRUE(WaitFor([&] { return !form->ComPort1.Connected(); }));
        WaitFor([] { return false; }, 300);
    });
    EXPECT_FALSE(box.shown);
    EXPECT_FALSE(form->ComLed1->State());
    ASSERT_FALSE(paints.states.empty());
    EXPECT_FALSE(paints.states.back());
    EXPECT_FALSE(form->PortEvents().Watching());
    EXPECT_EQ(LogLines(), QStringList{QStringLiteral("AB[0D]")});
    EXPECT_EQ(RxLine, "CD");  // as for any close
    // A frame now is only logged.
    form->bRNUM->click();
    EXPECT_EQ(LastLogLine().toStdString(), rnum_);

    // Re-plugged: a new terminal under the same name, then Open.
    PtyBoard next;
    std::filesystem::remove(link);
    std::filesystem::create_symlink(next.Path(), link);
    Open();
    EXPECT_TRUE(form->ComLed1->State());
    EXPECT_TRUE(form->PortEvents().Watching());
    form->bRNUM->click();
    EXPECT_EQ(next.Receive(Wire(rnum_).size(), 5s), Wire(rnum_));
    next.Send("EF\r");
    ASSERT_TRUE(WaitFor([&] { return LastLogLine() == QStringLiteral("CDEF[0D]"); }));
    std::filesystem::remove_all(dir);
}

// A failure inside a round of reception ends it the same way: port closed,
// lamp dark, no box; opening again resumes.
TEST_F(PortWindowTest, FailureDuringReceptionClosesThePortSilently) {
    Open();
    form->ComPort1.SetOnRxChar([](TComPort&, int) { throw std::runtime_error("handler failed"); });
    const SeenBox box = DismissErrorBox([&] {
        board.Send("A");
        ASSERT_TRUE(WaitFor([&] { return !form->ComPort1.Connected(); }));
    });
    EXPECT_FALSE(box.shown);
    EXPECT_FALSE(form->ComLed1->State());
    EXPECT_EQ(OpenCount(board.Path()), 1);
    form->ComPort1.SetOnRxChar([this](TComPort& sender, int count) { form->ComPort1RxChar(sender, count); });
    Open();
    board.Send("B\r");
    ASSERT_TRUE(WaitFor([&] { return LastLogLine() == QStringLiteral("B[0D]"); }));
}

TEST_F(PortWindowTest, ClosingTheWindowClosesThePortAndAsksNothing) {
    Open();
    EXPECT_EQ(OpenCount(board.Path()), 2);  // the board's own end and the port
    const SeenBox box = DismissErrorBox([&] {
        form->close();
        QApplication::processEvents();
    });
    EXPECT_FALSE(box.shown);
    form.reset();
    EXPECT_EQ(OpenCount(board.Path()), 1);
}

}  // namespace
}  // namespace brevikon::test
