// SPDX-License-Identifier: GPL-3.0-or-later
// The program as its entry runs it, with a hook that opens the port given
// as the first argument (and, with "modal" second, then opens the setup
// dialog) and says "open" on standard output once that is done.
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <string>

#include "ui/Program.h"
#include "ui/Unit1.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string port = argv[1];
    const bool modal = argc > 2 && std::string(argv[2]) == "modal";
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
