// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Program.h"

#include <csignal>
#include <exception>

#include "ui/Application.h"
#include "ui/SignalWatch.h"
#include "ui/Unit1.h"

namespace brevikon {

int RunProgram(int argc, char** argv, const std::function<void(TForm1&)>& started) {
    // The toolkit would read its own options (window title, geometry, layout
    // direction, ...) from the command line; the program hands it only its
    // own name, so no argument changes anything.
    char fallbackName[] = "brevikon";
    int appArgc = 1;
    char* appArgv[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
    TApplication app(appArgc, appArgv);
    try {
        // Interrupted, terminated or hung up: closed as by the close box,
        // so the port is closed properly on the way out. The watch outlives
        // the window, so a signal during its destruction cannot cut the
        // port's closing short.
        TSignalWatch signalWatch({SIGINT, SIGTERM, SIGHUP});
        TForm1 form;
        Form1 = &form;
        QObject::connect(&signalWatch, &TSignalWatch::Caught, &form, [&form] { CloseLikeTheCloseBox(&form); });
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
