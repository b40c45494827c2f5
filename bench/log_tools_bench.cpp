// SPDX-License-Identifier: GPL-3.0-or-later
// The log box's tools on a big log: a plain harness run by hand, not a test.
//
//   brevikon_log_tools_bench find [MLINES]   a text absent from MLINES million
//                                            logged 9-byte lines (default 10),
//                                            searched straight and through the
//                                            find dialog's steps
//   brevikon_log_tools_bench save [MLINES]   the whole log saved to a file
//   brevikon_log_tools_bench save-times [MLINES]  the same with the times shown
//   brevikon_log_tools_bench script [MLINES] a log of frames and their "OK"
//                                            replies saved as a script
//
// Reports the time taken, the longest the event loop waited meanwhile (a
// timer asks every 5 ms), and the store's bytes per logged line. Offscreen
// unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "logstore/log_search.h"
#include "ui/Application.h"
#include "logview/LogCommands.h"
#include "logview/LogFind.h"
#include "logview/LogView.h"

namespace {

// The longest gap between two turns of the event loop while it runs.
class LoopWatch {
  public:
    LoopWatch() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (last_.isValid()) worst_ = std::max(worst_, last_.nsecsElapsed() / 1000000.0);
            last_.restart();
        });
        last_.start();
        timer_.start();
    }
    double WorstMs() const { return worst_; }

  private:
    QTimer timer_;
    QElapsedTimer last_;
    double worst_ = 0;
};

void Fill(brevikon::TLogView& log, long lines) {
    std::string chunk;
    char line[16];
    for (long i = 0; i < lines; ++i) {
        std::snprintf(line, sizeof line, "%09ld\n", i % 1000000000L);
        chunk += line;
        if (chunk.size() >= (1u << 20) || i + 1 == lines) {
            log.AppendLines(chunk);
            chunk.clear();
        }
    }
    std::printf("log: %ld lines of 9 bytes, store %.1f bytes per line\n", lines,
                static_cast<double>(log.Store().ReservedBytes()) / static_cast<double>(lines));
}

// A frame and its reply, turn by turn, as the window logs them.
void FillFrames(brevikon::TLogView& log, long lines) {
    std::string chunk;
    for (long i = 0; i < lines; ++i) {
        chunk += i % 2 == 0 ? ":0Frn3=42*90[0D]\n" : "OK[0D]\n";
        if (chunk.size() >= (1u << 20) || i + 1 == lines) {
            log.AppendLines(chunk);
            chunk.clear();
        }
    }
    std::printf("log: %ld lines, frames and replies\n", lines);
}

double Seconds(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

int Find(brevikon::TLogView& log) {
    for (const bool matchCase : {true, false}) {
        QElapsedTimer t;
        t.start();
        const auto match = brevikon::FindInLog(log.Store(), "absent", matchCase, {}, true);
        std::printf("find absent, %s, straight: %.3f s%s\n",
                    matchCase ? "case matters" : "either case", Seconds(t),
                    match ? " (FOUND?)" : "");
    }
    brevikon::TLogFindDialog* dialog = log.Commands()->FindDialog();
    dialog->TextBox()->setText(QStringLiteral("ABSENT"));
    LoopWatch watch;
    QElapsedTimer t;
    t.start();
    dialog->FindNext(true);
    while (dialog->Searching()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("find absent, either case, through the dialog: %.3f s, loop waited at most %.1f ms; %s\n",
                Seconds(t), watch.WorstMs(), dialog->Status().toUtf8().constData());
    return 0;
}

int Save(brevikon::TLogView& log, bool script) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    LoopWatch watch;
    QElapsedTimer t;
    t.start();
    const brevikon::TSaveOutcome outcome =
        script ? log.Commands()->SaveScriptTo(path) : log.Commands()->SaveTo(path);
    std::printf("%s: %.3f s, %.1f MB, loop waited at most %.1f ms; %s\n",
                script ? "script" : "save", Seconds(t),
                static_cast<double>(QFileInfo(path).size()) / (1024.0 * 1024.0), watch.WorstMs(),
                outcome.result == brevikon::TSaveOutcome::kSaved ? "saved"
                                                                  : outcome.message.toUtf8().constData());
    return outcome.result == brevikon::TSaveOutcome::kSaved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "find";
    const double millions = argc > 2 ? std::atof(argv[2]) : 10.0;
    if ((mode != "find" && mode != "save" && mode != "save-times" && mode != "script") ||
        millions <= 0) {
        std::fprintf(stderr, "usage: %s find|save|save-times|script [MLINES]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings the commands keep go to scratch, not the operator's.
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    brevikon::TApplication app(argc, argv);
    brevikon::TLogView log;
    log.resize(600, 400);
    log.show();
    log.SetShowTimes(mode == "save-times");
    if (mode == "script")
        FillFrames(log, static_cast<long>(millions * 1e6));
    else
        Fill(log, static_cast<long>(millions * 1e6));
    QApplication::processEvents();
    return mode == "find" ? Find(log) : Save(log, mode == "script");
}
