// SPDX-License-Identifier: GPL-3.0-or-later
// A log box with its session file on the file given as the first argument,
// logging "line N" every few milliseconds and saying N on standard output
// once each is logged, until it is killed.
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <string>

#include "logview/LogCommands.h"
#include "logview/LogView.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // The folder it remembers goes to scratch settings, not the operator's.
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QApplication app(argc, argv);
    brevikon::TLogView log;
    log.resize(300, 200);
    log.show();
    const QString error = log.Commands()->StartSessionFile(QString::fromLocal8Bit(argv[1]));
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return 1;
    }
    int n = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        log.AppendLine("line " + std::to_string(n));
        std::printf("%d\n", n++);
        std::fflush(stdout);
    });
    tick.start();
    return app.exec();
}
