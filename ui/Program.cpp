// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Program.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "ui/Application.h"
#include "ui/CloseRequests.h"
#include "ui/PortChoices.h"
#include "ui/Unit1.h"

namespace brevikon {

namespace {

constexpr const char* kUsage =
    "Usage: brevikon [--port NAME]\n"
    "       brevikon --version\n"
    "\n"
    "A window for bench-testing RS485 display boards behind a serial port.\n"
    "\n"
    "  --port NAME  start with port NAME chosen (COM1, /dev/ttyUSB0, a board's link,\n"
    "               tcp://HOST:PORT, rfc2217://HOST:PORT); the setup dialog lists it\n"
    "  --version    print the version and end\n"
    "  --help       print this help and end\n";

}  // namespace

ProgramOptions ParseProgramOptions(int argc, char** argv) {
    ProgramOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] != nullptr ? argv[i] : "";
        if (arg == "--version") {
            options.version = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--port" || arg.starts_with("--port=")) {
            std::string name;
            if (arg == "--port") {
                if (i + 1 >= argc) {
                    options.error = "--port needs a port name";
                    return options;
                }
                name = argv[++i];
            } else {
                name = arg.substr(7);
            }
            if (name.empty() || std::any_of(name.begin(), name.end(), [](char c) {
                    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
                })) {
                options.error = "--port needs a port name without control characters";
                return options;
            }
            options.port = name;
        } else {
            options.error = "unknown argument: " + arg;
            return options;
        }
    }
    return options;
}

int RunProgram(int argc, char** argv, const std::function<void(TForm1&)>& started) {
    const ProgramOptions options = ParseProgramOptions(argc, argv);
    if (!options.error.empty()) {
        std::fprintf(stderr, "brevikon: %s\n%s", options.error.c_str(), kUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (options.version) {
        std::printf("brevikon %s\n", BREVIKON_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (!options.port.empty()) SetCommandLinePort(options.port);
    // The toolkit would read its own options (window title, geometry, layout
    // direction, ...) from the command line; the program hands it only its
    // own name, so no argument changes anything.
    char fallbackName[] = "brevikon";
    int appArgc = 1;
    char* appArgv[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
    TApplication app(appArgc, appArgv);
    try {
        // Asked by the system to end (a signal on Linux, a console's Ctrl+C
        // on Windows): closed as by the close box, so the port is closed
        // properly on the way out. The watch outlives the window, so a
        // request during its destruction cannot cut the port's closing short.
        TCloseRequests closeRequests;
        TForm1 form;
        Form1 = &form;
        if (!options.port.empty()) form.ComPort1.SetPort(options.port);
        QObject::connect(&closeRequests, &TCloseRequests::Requested, &form, [&form] { CloseLikeTheCloseBox(&form); });
        // The loop's end closes the port at once: when Windows ends the
        // session it ends the process right after this, before any
        // destructor runs.
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &form, [&form] {
            try {
                form.ComPort1.Close();
            } catch (const std::exception&) {
                // As when the window is destroyed: nothing is shown.
            }
        });
        form.show();
        if (started) started(form);
        app.exec();
    } catch (const std::exception& error) {
        // An error outside any handler (creating the window, the loop
        // itself) is shown the same way, then the program ends.
        ShowException(error);
    }
    return 0;
}

}  // namespace brevikon
