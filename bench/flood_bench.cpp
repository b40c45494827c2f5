// The window draining a flood: 4 MB of 10-byte CR-terminated lines written
// into the board end of a pseudo-terminal as fast as it takes them, with the
// window shown and its port open on the other end. Reports how fast every
// line reaches the log, how late the event loop answers meanwhile, and the
// resident memory per logged line.
//
//   brevikon_flood_bench [megabytes]     (offscreen unless QT_QPA_PLATFORM says)
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ui/Application.h"
#include "ui/LogSink.h"
#include "ui/Unit1.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kLineBytes = 10;
constexpr auto kProbeEvery = 5ms;

long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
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

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            std::perror("board write");
            std::exit(2);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 4.0;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    brevikon::TApplication app(argc, argv);

    int master = -1;
    int slave = -1;
    char slaveName[128];
    if (openpty(&master, &slave, slaveName, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 2;
    }

    const int lines = static_cast<int>(megabytes * 1024 * 1024 / kLineBytes);
    std::string flood;
    flood.reserve(static_cast<std::size_t>(lines) * kLineBytes);
    for (int i = 0; i < lines; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "%09d\r", i);
        flood += line;
    }

    brevikon::TForm1 form;
    brevikon::Form1 = &form;
    form.show();
    form.ComPort1.SetPort(slaveName);
    form.bOpen->click();
    if (!form.ComPort1.Connected()) {
        std::fprintf(stderr, "the port did not open\n");
        return 2;
    }
    // Settle: first paints, lazy initialisation.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
    const long rssBefore = ResidentBytes();

    ProbeReceiver receiver;
    std::atomic<bool> probing = true;
    std::thread prober([&] {
        while (probing) {
            QCoreApplication::postEvent(&receiver, new ProbeEvent);
            std::this_thread::sleep_for(kProbeEvery);
        }
    });

    const QTextDocument* doc = form.Debug->document();
    const Clock::time_point start = Clock::now();
    Clock::time_point written;
    std::thread writer([&] {
        WriteAll(master, flood);
        written = Clock::now();
    });

    Clock::time_point drained;
    QTimer check;
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (doc->blockCount() - 1 >= lines && form.CommandLog().Waiting() == 0) {
            drained = Clock::now();
            QApplication::quit();
        }
    });
    check.start();
    QTimer::singleShot(120000, [&] {
        std::fprintf(stderr, "gave up after 120 s with %d of %d lines\n", doc->blockCount() - 1,
                     lines);
        QApplication::exit(1);
    });
    const int rc = QApplication::exec();
    probing = false;
    prober.join();
    writer.join();
    if (rc != 0) return rc;
    const long rssAfter = ResidentBytes();

    // Every line, in order.
    int wrong = 0;
    QTextBlock block = doc->begin();
    for (int i = 0; i < lines; ++i, block = block.next()) {
        const QString want = QStringLiteral("%1[0D]").arg(i, 9, 10, QLatin1Char('0'));
        if (block.text() != want) ++wrong;
    }

    const double seconds = std::chrono::duration<double>(drained - start).count();
    const double writeSeconds = std::chrono::duration<double>(written - start).count();
    const double mb = static_cast<double>(flood.size()) / (1024.0 * 1024.0);
    std::printf("flood: %.2f MB, %d lines of %d bytes\n", mb, lines, kLineBytes);
    std::printf("drain: %.3f s -> %.2f MB/s, %.0f lines/s (board end done writing after %.3f s)\n",
                seconds, mb / seconds, lines / seconds, writeSeconds);
    std::printf("log: %d lines, %d wrong or missing\n", doc->blockCount() - 1, wrong);
    std::printf("event loop lateness over %zu probes: median %.2f ms, p95 %.2f ms, max %.2f ms\n",
                receiver.lateMs.size(), Percentile(receiver.lateMs, 0.5),
                Percentile(receiver.lateMs, 0.95),
                *std::max_element(receiver.lateMs.begin(), receiver.lateMs.end()));
    std::printf("resident: %.1f MB before, %.1f MB after -> %.0f bytes per logged line\n",
                rssBefore / 1048576.0, rssAfter / 1048576.0,
                static_cast<double>(rssAfter - rssBefore) / lines);

    form.bOpen->click();
    ::close(master);
    ::close(slave);
    return wrong == 0 ? 0 : 1;
}
