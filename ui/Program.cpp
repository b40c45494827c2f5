// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Program.h"

#include <exception>

#include "ui/Application.h"
#include "ui/CloseRequests.h"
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
        // Asked by the system to end (a signal on Linux, a console's Ctrl+C
        // on Windows): closed as by the close box, so the port is closed
        // properly on the way out. The watch outlives the window, so a
        // request during its destruction cannot cut the port's closing short.
        TCloseRequests closeRequests;
        TForm1 form;
        Form1 = &form;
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
