// SPDX-License-Identifier: GPL-3.0-or-later
// The application object and the error box: an error that escapes an event
// handler is shown in a modal box and the program goes on.
#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <functional>

namespace brevikon {

// The program file's name up to its first full stop, every character after
// the first in lower case ("/usr/bin/BREVIKON.EXE" gives "Brevikon").
QString ApplicationTitleFromPath(const QString& filePath);
// The title of this process, from its own file name.
QString ApplicationTitle();

// The box's text: the message, with a full stop added when it is not empty
// and its last character's code is above that of '.'.
QString ErrorBoxText(const QString& message);

// Shows the modal error box (stop icon, OK, the application title as its
// caption) and returns when it is dismissed.
void ShowErrorBox(const QString& message);
// The same for an exception; what() is taken as UTF-8.
void ShowException(const std::exception& error);

// Runs one event handler; an exception that escapes it ends the handler
// there and is shown in the error box. Every handler of the window is
// dispatched through here.
void RunGuarded(const std::function<void()>& handler);

// Sets the look every window of the tool shares (style, tooltip timing,
// font, icon) and catches, as a backstop, errors that escape event delivery
// outside RunGuarded.
class TApplication : public QApplication {
    Q_OBJECT

  public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace brevikon
