// SPDX-License-Identifier: GPL-3.0-or-later
// The program as its entry runs it, with a hook that opens the port given
// as the first argument (and, with "modal" second, then opens the setup
// dialog) and says "open" on standard output once that is done. With
// "write" second it then presses RSTR with a text of the third argument's
// length once a line with GO has come, and says "writing" once the write
// is under way; with "closebox"
// second the same, and the window's close box is pressed right after. With
// a fourth argument "started" or "shown" and a fifth, a signal number, the
// program sends itself that signal the moment the write starts, or the
// moment the window shows that a frame is being sent; it says "sending"
// when the window shows it.
// Standard error goes to standard output.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <signal.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "logview/LogView.h"
#include "ui/Program.h"
#include "ui/Unit1.h"
#include "ui/WriteWait.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string port = argv[1];
    const std::string mode = argc > 2 ? argv[2] : "";
    const bool modal = mode == "modal";
    const bool write = mode == "write" || mode == "closebox";
    const int textLength = argc > 3 ? std::atoi(argv[3]) : 3000;
    const std::string moment = argc > 4 ? argv[4] : "";
    const int signal = argc > 5 ? std::atoi(argv[5]) : 0;
    if (write) ::dup2(1, 2);
    char* own[] = {argv[0], nullptr};
    return brevikon::RunProgram(1, own, [&](brevikon::TForm1& form) {
        const auto ready = [] {
            std::puts("open");
            std::fflush(stdout);
        };
        form.ComPort1.SetPort(port);
        form.bOpen->click();
        if (!form.ComPort1.Connected()) {
            std::puts("not open");
            std::fflush(stdout);
            return;
        }
        if (write) {
            form.eRSTRval->setText(QString(textLength, QLatin1Char('x')));
            QObject::connect(&form.FrameWrites(), &brevikon::TWriteWait::Sending, &form,
                             [moment, signal](bool shown, qsizetype) {
                                 if (!shown) return;
                                 std::puts("sending");
                                 std::fflush(stdout);
                                 if (moment == "shown") ::kill(::getpid(), signal);
                             });
            QObject::connect(&form.FrameWrites(), &brevikon::TWriteWait::Started, &form, [&form, mode, moment, signal] {
                std::puts("writing");
                std::fflush(stdout);
                if (moment == "started") ::kill(::getpid(), signal);
                // As the close box does: the window system's close request.
                if (mode == "closebox")
                    QCoreApplication::postEvent(form.windowHandle(), new QCloseEvent);
            });
            ready();
            // Pressed once the board says GO, after it has stopped reading.
            auto* poll = new QTimer(&form);
            QObject::connect(poll, &QTimer::timeout, &form, [&form, poll] {
                if (!form.Debug->toPlainText().contains(QStringLiteral("GO"))) return;
                poll->stop();
                form.bRSTR->click();
            });
            poll->start(10);
            return;
        }
        if (!modal) {
            ready();
            return;
        }
        QTimer::singleShot(0, &form, [&form, ready] {
            QTimer::singleShot(100, ready);
            form.bConfig->click();  // runs the dialog until it is closed
        });
    });
}
