// SPDX-License-Identifier: GPL-3.0-or-later
// A board that reads a few bytes at a time, behind a network port: the
// window's write goes on for as long as the board takes to read it, the
// window shows the send meanwhile, and what it logs and says afterwards is
// what the board got. The board is a listener on loopback whose receive
// buffer is so small that the port's bytes are acknowledged only as the
// board reads them, so the write's progress is the board's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "dialog_support.h"
#include "logview/LogView.h"
#include "ui/ComLed.h"
#include "ui/WriteWait.h"
#include "ui_support.h"

namespace brevikon::test {
namespace {

using namespace std::chrono_literals;

class SlowBoard {
  public:
    // Reads at most `chunk` bytes, then rests `pause`, over and over.
    SlowBoard(std::size_t chunk, std::chrono::milliseconds pause) : chunk_(chunk), pause_(pause) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before listen(), so the accepted socket has it from its start
        // and its window stays small.
        const int small = 1024;
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(a.sin_port);
        reader_ = std::thread([this] { Run(); });
    }
    ~SlowBoard() {
        stop_ = true;
        reader_.join();
        if (conn_ >= 0) ::close(conn_);
        ::close(listener_);
    }
    SlowBoard(const SlowBoard&) = delete;
    SlowBoard& operator=(const SlowBoard&) = delete;

    std::string Name() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

    // What the board has read, once it has read `count` bytes or `limit`
    // has passed.
    std::string Received(std::size_t count, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return got_.size() >= count; });
        return got_;
    }
    std::size_t Count() {
        std::lock_guard lock(mutex_);
        return got_.size();
    }

    void Send(const std::string& bytes) {
        ASSERT_TRUE(WaitFor([&] { return connected_.load(); }));
        ASSERT_EQ(::send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

  private:
    bool Readable(int fd) const {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 20) > 0;
    }
    void Run() {
        while (!stop_ && !Readable(listener_)) {
        }
        if (stop_) return;
        conn_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        connected_ = conn_ >= 0;
        char buf[256];
        while (!stop_ && conn_ >= 0) {
            if (!Readable(conn_)) continue;
            const ssize_t n = ::recv(conn_, buf, std::min(chunk_, sizeof buf), 0);
            if (n <= 0) break;
            {
                std::lock_guard lock(mutex_);
                got_.append(buf, static_cast<std::size_t>(n));
            }
            changed_.notify_all();
            std::this_thread::sleep_for(pause_);  // the board's own pace
        }
    }

    std::size_t chunk_;
    std::chrono::milliseconds pause_;
    int listener_ = -1;
    int conn_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> connected_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string got_;
    std::thread reader_;
};

class SlowBoardTest : public FormTest {
  protected:
    // 3000 characters of RSTR: a frame that outlasts every buffer between
    // the window and the board.
    void OpenWithTimeOut(int constantMs, int perByteMs) {
        form->ComPort1.SetPort(board.Name());
        TComTimeouts t = form->ComPort1.Timeouts();
        t.WriteTotalConstant = constantMs;
        t.WriteTotalMultiplier = perByteMs;
        form->ComPort1.SetTimeouts(t);
        form->bOpen->click();
        ASSERT_TRUE(form->ComPort1.Connected());
        form->LogClear();
        form->eRSTRval->setText(QString(3000, QLatin1Char('x')));
    }

    // Presses RSTR; while the write goes on, notes whether the board had
    // read a part of it, not all, and whether the window showed the send.
    SeenBox PressRstr() {
        bool ran = false;
        const auto connection =
            QObject::connect(&form->FrameWrites(), &TWriteWait::Started, form.get(), [&] {
                if (ran) return;
                ran = true;
                readDuring = WaitFor([&] { return board.Count() > 0; }, 60000) &&
                             form->FrameWrites().Writing();
                signShown = WaitFor([&] { return form->ComLed1->Sending(); }, 60000);
            });
        const SeenBox box = DismissErrorBox([&] { form->bRSTR->click(); });
        QObject::disconnect(connection);
        EXPECT_TRUE(ran) << "no write started";
        return box;
    }

    SlowBoard board{16, 20ms};  // about 800 bytes a second
    bool readDuring = false;
    bool signShown = false;
};

// The rule of 1000 ms and 100 ms a byte leaves the board all the time it
// needs: the write succeeds however slowly it goes, and the board gets
// exactly the logged frame; its reply follows it in the log.
TEST_F(SlowBoardTest, AWriteTheBoardReadsSlowlyWithinItsTimeOutSucceeds) {
    OpenWithTimeOut(1000, 100);
    const SeenBox box = PressRstr();
    EXPECT_FALSE(box.shown) << box.text.toStdString();
    EXPECT_TRUE(readDuring) << "the write had ended before the board read any of it";
    EXPECT_TRUE(signShown);
    EXPECT_FALSE(form->ComLed1->Sending());
    ASSERT_EQ(LogLines().size(), 1);
    const std::string logged = LogLines().front().toStdString();
    EXPECT_NE(logged.find(std::string(3000, 'x')), std::string::npos);
    ASSERT_TRUE(logged.ends_with("[0D]")) << logged;
    const std::string wire = logged.substr(0, logged.size() - 4) + '\r';
    EXPECT_EQ(board.Received(wire.size(), 60s), wire);
    board.Send("OK\r");
    ASSERT_TRUE(WaitFor([&] { return LogLines().size() == 2; }));
    EXPECT_EQ(LogLines().back(), QStringLiteral("OK[0D]"));
}

// A time-out shorter than the board needs: the error box says how much the
// board took by then, a part of the frame, and that part is the frame's
// beginning as the board read it.
TEST_F(SlowBoardTest, AWriteTheBoardReadsTooSlowlyTimesOutCountingWhatItTook) {
    OpenWithTimeOut(800, 0);
    const SeenBox box = PressRstr();
    ASSERT_TRUE(box.shown) << "the time-out's error box";
    EXPECT_TRUE(readDuring);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("the write timed out after 800 ms; the board took (\\d+) of (\\d+) bytes"))
            .match(box.text);
    ASSERT_TRUE(m.hasMatch()) << box.text.toStdString();
    const std::size_t took = m.captured(1).toULongLong();
    const std::size_t size = m.captured(2).toULongLong();
    EXPECT_EQ(size, 3000u + 13u);
    EXPECT_GT(took, 0u);
    EXPECT_LT(took, size);
    // The frame is in the log as it was meant to go out; what was counted
    // reached the board, in order (what the socket held beyond the count
    // may reach it later: a socket cannot take bytes back).
    ASSERT_EQ(LogLines().size(), 1);
    const std::string logged = LogLines().front().toStdString();
    ASSERT_TRUE(logged.ends_with("[0D]")) << logged;
    const std::string wire = logged.substr(0, logged.size() - 4) + '\r';
    const std::string got = board.Received(took, 60s);
    ASSERT_GE(got.size(), took);
    EXPECT_EQ(got.substr(0, took), wire.substr(0, took));
    std::printf("the board took %zu of %zu bytes in 800 ms\n", took, size);
}

}  // namespace
}  // namespace brevikon::test
