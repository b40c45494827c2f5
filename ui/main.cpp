// The program's entry: the application object, the main window, the message
// loop. Takes no arguments and always ends with exit status 0.
#include <exception>

#include "ui/Application.h"
#include "ui/Unit1.h"

int main(int argc, char** argv) {
    // The toolkit would read its own options (window title, geometry, layout
    // direction, ...) from the command line; the program hands it only its
    // own name, so no argument changes anything.
    char fallbackName[] = "brevikon";
    int appArgc = 1;
    char* appArgv[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
    brevikon::TApplication app(appArgc, appArgv);
    try {
        brevikon::TForm1 form;
        brevikon::Form1 = &form;
        form.show();
        app.exec();
    } catch (const std::exception& error) {
        // An error outside any handler (creating the window, the loop
        // itself) is shown the same way, then the program ends.
        brevikon::ShowException(error);
    }
    return 0;
}
