// The program's entry: the application object, the main window, the message
// loop. Takes no arguments and always ends with exit status 0.
#include <exception>

#include "ui/Application.h"
#include "ui/Unit1.h"

int main(int argc, char** argv) {
    brevikon::TApplication app(argc, argv);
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
