// SPDX-License-Identifier: GPL-3.0-or-later
// The window and its command log under load from the board end of a
// pseudo-terminal, with the window shown and its port open on the other end.
// The board is a child process, so the CPU time measured is the window's.
//
//   brevikon_flood_bench flood [MB]       lines of 9 digits and CR as fast as
//                                         the window takes them (default 10 MB)
//   brevikon_flood_bench paced [SECONDS] [session]
//                                         the same lines at 115200 bit/s, as a
//                                         UART delivers them (default 20 s);
//                                         with "session", the log's session
//                                         file on meanwhile
//   brevikon_flood_bench longline [MB]    one line of MB megabytes without CR,
//                                         then its CR (default 10 MB)
//
// Reports how fast every line reaches the log and whether all came in order,
// the CPU time, how late the event loop answers meanwhile, the resident
// memory per logged line, and the resident memory after Clear. Offscreen
// unless QT_QPA_PLATFORM says otherwise.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ui/Application.h"
#include "logview/LogCommands.h"
#include "logview/LogSink.h"
#include "logview/LogView.h"
#include "ui/Unit1.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kLineBytes = 10;  // 9 digits and CR
constexpr auto kProbeEvery = 5ms;

long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

double CpuSeconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

double Mb(double bytes) {
    return bytes / (1024.0 * 1024.0);
}

// Carries the moment it was posted; its lateness is how long the event
// loop took to get to it.
class ProbeEvent : public QEvent {
  public:
    static inline const QEvent::Type kType = static_cast<QEvent::Type>(QEvent::registerEventType());
    ProbeEvent() : QEvent(kType), posted(Clock::now()) {}
    Clock::time_point posted;
};

class ProbeReceiver : public QObject {
  public:
    std::vector<double> lateMs;

  protected:
    bool event(QEvent* e) override {
        if (e->type() != ProbeEvent::kType) return QObject::event(e);
        const auto late = Clock::now() - static_cast<ProbeEvent*>(e)->posted;
        lateMs.push_back(std::chrono::duration<double, std::milli>(late).count());
        return true;
    }
};

// Posts a probe every few milliseconds while it lives.
class Prober {
  public:
    Prober()
        : thread_([this] {
              while (running_) {
                  QCoreApplication::postEvent(&receiver, new ProbeEvent);
                  std::this_thread::sleep_for(kProbeEvery);
              }
          }) {}
    ~Prober() { Stop(); }
    void Stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    ProbeReceiver receiver;

  private:
    std::atomic<bool> running_ = true;
    std::thread thread_;
};

// The first paint of a widget at which `shown` holds.
class PaintWatch : public QObject {
  public:
    PaintWatch(QWidget* widget, std::function<bool()> shown)
        : widget_(widget), shown_(std::move(shown)) {
        widget->installEventFilter(this);
    }
    ~PaintWatch() override { widget_->removeEventFilter(this); }
    bool Seen() const { return seen_; }
    Clock::time_point When() const { return when_; }

  protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && !seen_ && shown_()) {
            seen_ = true;
            when_ = Clock::now();
        }
        return false;
    }

  private:
    QWidget* widget_;
    std::function<bool()> shown_;
    bool seen_ = false;
    Clock::time_point when_;
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void PrintLateness(const ProbeReceiver& r) {
    std::printf("event loop lateness over %zu probes: median %.2f ms, p95 %.2f ms, max %.2f ms\n",
                r.lateMs.size(), Percentile(r.lateMs, 0.5), Percentile(r.lateMs, 0.95),
                r.lateMs.empty() ? 0.0 : *std::max_element(r.lateMs.begin(), r.lateMs.end()));
}

void WriteAll(int fd, const char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            std::perror("board write");
            _exit(2);
        }
    }
}

std::string NumberedLine(long i) {
    char line[32];
    std::snprintf(line, sizeof line, "%09ld\r", i);
    return line;
}

// The board: a child process that waits for the go byte on the pipe `go`, then runs
// `body` against the master end.
pid_t StartBoard(int master, const int* go, const std::function<void()>& body) {
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(2);
    }
    if (pid == 0) {
        // Gone with the window, whatever becomes of it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(go[1]);
        char byte;
        if (::read(go[0], &byte, 1) != 1) _exit(2);
        body();
        (void)master;
        _exit(0);
    }
    return pid;
}

void RunLoopFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Runs the event loop until `done` holds or `limitMs` passes, looking every
// `everyMs`; false when it did not come.
bool RunLoopUntil(const std::function<bool()>& done, int limitMs, int everyMs = 1) {
    // A loop of its own: ending the application's loop would close the
    // window too.
    QEventLoop loop;
    bool ok = false;
    QTimer check;
    check.setInterval(everyMs);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (!ok && done()) {
            ok = true;
            loop.quit();
        }
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] { loop.quit(); });
    check.start();
    limit.start(limitMs);
    loop.exec();
    return ok;
}

struct Window {
    explicit Window(const char* port) {
        brevikon::Form1 = &form;
        form.show();
        form.ComPort1.SetPort(port);
        form.bOpen->click();
        if (!form.ComPort1.Connected()) {
            std::fprintf(stderr, "the port did not open\n");
            std::exit(2);
        }
        RunLoopFor(300);  // first paints, lazy initialisation
    }
    std::size_t Logged() const { return form.Debug->LineCount() - 1; }
    bool Idle() const { return form.CommandLog().Waiting() == 0; }

    // Clear, then the resident size once the loop has settled.
    long ClearAndMeasure() {
        form.bClear->click();
        RunLoopFor(200);
        return ResidentBytes();
    }
    brevikon::TForm1 form;
};

// Resident memory per logged line with the log full, and after Clear.
void ReportMemory(Window& w, long rssBefore, long rssAfter, long lines) {
    const brevikon::LogStore& store = w.form.Debug->Store();
    const auto storeBytes = static_cast<double>(store.ReservedBytes());
    const long cleared = w.ClearAndMeasure();
    std::printf(
        "resident: %.1f MB at start, %.1f MB with the log -> %.1f bytes per logged line "
        "(the store itself: %.1f)\n",
        Mb(rssBefore), Mb(rssAfter),
        static_cast<double>(rssAfter - rssBefore) / static_cast<double>(lines),
        storeBytes / static_cast<double>(lines));
    std::printf("after Clear: %.1f MB, %+.1f MB from the start\n", Mb(cleared),
                Mb(cleared - rssBefore));
}

int Flood(Window& w, int master, const int* go, double megabytes) {
    const long lines = static_cast<long>(megabytes * 1024 * 1024 / kLineBytes);
    const pid_t board = StartBoard(master, go, [&] {
        std::string chunk;
        for (long i = 0; i < lines; ++i) {
            chunk += NumberedLine(i);
            if (chunk.size() >= 64 * 1024 || i + 1 == lines) {
                WriteAll(master, chunk.data(), chunk.size());
                chunk.clear();
            }
        }
    });
    const long rssBefore = ResidentBytes();
    Prober prober;
    const double cpuBefore = CpuSeconds();
    const Clock::time_point start = Clock::now();
    if (::write(go[1], "g", 1) != 1) return 2;
    const bool done = RunLoopUntil(
        [&] { return w.Logged() >= static_cast<std::size_t>(lines) && w.Idle(); }, 300000);
    const Clock::time_point drained = Clock::now();
    const double cpu = CpuSeconds() - cpuBefore;
    prober.Stop();
    waitpid(board, nullptr, 0);
    if (!done) {
        std::fprintf(stderr, "gave up with %zu of %ld lines\n", w.Logged(), lines);
        return 1;
    }
    const long rssAfter = ResidentBytes();

    long wrong = 0;
    for (long i = 0; i < lines; ++i) {
        const std::string want = NumberedLine(i).substr(0, 9) + "[0D]";
        if (w.form.Debug->Store().Line(static_cast<std::size_t>(i)) != want) ++wrong;
    }

    const double seconds = std::chrono::duration<double>(drained - start).count();
    const double mb = Mb(static_cast<double>(lines) * kLineBytes);
    std::printf("flood: %.2f MB, %ld lines of %d bytes\n", mb, lines, kLineBytes);
    std::printf("drained until idle: %.3f s -> %.2f MB/s, %.0f lines/s\n", seconds, mb / seconds,
                static_cast<double>(lines) / seconds);
    std::printf("cpu: %.3f s -> %.4f s per MB\n", cpu, cpu / mb);
    std::printf("log: %zu lines, %ld wrong or missing; %lld paints\n", w.Logged(), wrong,
                w.form.Debug->Paints());
    PrintLateness(prober.receiver);
    ReportMemory(w, rssBefore, rssAfter, lines);
    return wrong == 0 ? 0 : 1;
}

// 115200 bit/s with 8N1 framing carries 11520 bytes a second: a 10-byte
// line every 868 microseconds.
int Paced(Window& w, int master, const int* go, double seconds, bool session) {
    QTemporaryDir sessionDir;
    if (session) {
        const QString error = w.form.Debug->Commands()->StartSessionFile(
            sessionDir.filePath(QStringLiteral("session.log")));
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", error.toUtf8().constData());
            return 2;
        }
    }
    const long lines = static_cast<long>(seconds * 11520 / kLineBytes);
    const pid_t board = StartBoard(master, go, [&] {
        const auto period = std::chrono::nanoseconds(1000000000LL * kLineBytes / 11520);
        auto next = Clock::now();
        for (long i = 0; i < lines; ++i) {
            const std::string line = NumberedLine(i);
            WriteAll(master, line.data(), line.size());
            next += period;
            std::this_thread::sleep_until(next);
        }
    });
    const long rssBefore = ResidentBytes();
    // No probes here: their thread and wake-ups would cost more than the
    // window itself at this rate.
    const double cpuBefore = CpuSeconds();
    const Clock::time_point start = Clock::now();
    if (::write(go[1], "g", 1) != 1) return 2;
    const bool done = RunLoopUntil(
        [&] { return w.Logged() >= static_cast<std::size_t>(lines) && w.Idle(); },
        static_cast<int>(seconds * 1000) + 30000, 250);  // rare looks: they cost CPU too
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuBefore;
    waitpid(board, nullptr, 0);
    if (!done) {
        std::fprintf(stderr, "gave up with %zu of %ld lines\n", w.Logged(), lines);
        return 1;
    }
    const long rssAfter = ResidentBytes();
    std::printf("paced at 115200 bit/s%s: %ld lines of %d bytes in %.2f s\n",
                session ? " with the session file" : "", lines, kLineBytes, wall);
    std::printf("cpu: %.3f s -> %.2f %% of a core; %lld paints\n", cpu, 100.0 * cpu / wall,
                w.form.Debug->Paints());
    ReportMemory(w, rssBefore, rssAfter, lines);
    return 0;
}

// One line of `megabytes` without CR, written as fast as it is taken, a
// pause, then its CR.
int LongLine(Window& w, int master, const int* go, double megabytes) {
    const auto size = static_cast<std::size_t>(megabytes * 1024 * 1024);
    const pid_t board = StartBoard(master, go, [&] {
        std::string chunk(64 * 1024, 'x');
        for (std::size_t sent = 0; sent < size; sent += chunk.size()) {
            for (std::size_t i = 0; i < chunk.size(); ++i) {
                chunk[i] = static_cast<char>('A' + (sent + i) % 26);
            }
            WriteAll(master, chunk.data(), std::min(chunk.size(), size - sent));
        }
        std::this_thread::sleep_for(500ms);
        WriteAll(master, "\r", 1);
    });
    PaintWatch paintWatch(w.form.Debug, [&] { return w.Logged() >= 1; });
    Prober prober;
    const double cpuBefore = CpuSeconds();
    const Clock::time_point start = Clock::now();
    if (::write(go[1], "g", 1) != 1) return 2;
    const bool done = RunLoopUntil([&] { return w.Logged() >= 1 && w.Idle(); }, 120000);
    const Clock::time_point logged = Clock::now();
    // Shown: the view's first paint once the line is in.
    RunLoopUntil([&] { return paintWatch.Seen(); }, 5000);
    RunLoopFor(300);
    const Clock::time_point shown = paintWatch.When();
    const double cpu = CpuSeconds() - cpuBefore;
    prober.Stop();
    waitpid(board, nullptr, 0);
    if (!done) {
        std::fprintf(stderr, "the line did not come\n");
        return 1;
    }
    const std::string_view line = w.form.Debug->Store().Line(0);
    bool whole = line.size() == size + 4 && line.substr(size) == "[0D]";
    for (std::size_t i = 0; whole && i < size; ++i) {
        whole = line[i] == static_cast<char>('A' + i % 26);
    }
    std::printf("long line: %.1f MB without CR, then its CR after a pause of 0.5 s\n",
                Mb(static_cast<double>(size)));
    std::printf("logged after %.3f s, shown after %.3f s; %s; %d display rows\n",
                std::chrono::duration<double>(logged - start).count(),
                std::chrono::duration<double>(shown - start).count(),
                whole ? "whole and in order" : "WRONG", w.form.Debug->RowCount(0));
    std::printf("cpu: %.3f s\n", cpu);
    PrintLateness(prober.receiver);
    return whole ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "flood";
    const double amount = argc > 2 ? std::atof(argv[2]) : (mode == "paced" ? 20.0 : 10.0);
    if (mode != "flood" && mode != "paced" && mode != "longline") {
        std::fprintf(stderr, "usage: %s [flood [MB] | paced [SECONDS] | longline [MB]]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    int master = -1;
    int slave = -1;
    char slaveName[128];
    if (openpty(&master, &slave, slaveName, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 2;
    }
    int go[2];
    if (pipe(go) != 0) {
        std::perror("pipe");
        return 2;
    }

    // Settings the log's commands keep go to scratch, not the operator's.
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    brevikon::TApplication app(argc, argv);
    Window window(slaveName);
    int rc = 0;
    if (mode == "flood") {
        rc = Flood(window, master, go, amount);
    } else if (mode == "paced") {
        rc = Paced(window, master, go, amount, argc > 3 && std::string(argv[3]) == "session");
    } else {
        rc = LongLine(window, master, go, amount);
    }
    window.form.bOpen->click();
    ::close(master);
    ::close(slave);
    return rc;
}
