// SPDX-License-Identifier: GPL-3.0-or-later
// Shared helpers of the window tests: a shown main window per test, key
// presses, the log's lines, an independent checksum, and a watcher that
// reads and dismisses the error box.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "protocol/frame.h"
#include "logview/LogView.h"
#include "ui/Unit1.h"

namespace brevikon::test {

inline QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The log line a frame gets under `proto`, with the trailer computed here
// (8-bit sum; bitwise CRC-16/MODBUS), not by the code under test.
inline std::string ExpectedLine(const std::string& body, int proto) {
    std::string f = body;
    char digits[8];
    if (proto == 1) {
        f += '*';
        unsigned sum = 0;
        for (unsigned char c : f) sum += c;
        std::snprintf(digits, sizeof digits, "%02X", sum & 0xFFu);
        f += digits;
    } else if (proto == 3) {
        f += '*';
        unsigned crc = 0xFFFF;
        for (unsigned char c : f) {
            crc ^= c;
            for (int i = 0; i < 8; ++i) crc = (crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1;
        }
        std::snprintf(digits, sizeof digits, "%04X", crc);
        f += digits;
    }
    return f + "[0D]";
}

inline void SendKey(QWidget* target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
                    const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(target, &release);
}

// Types `text` one character at a time into the focused widget; `after`
// runs after every keystroke.
inline void TypeText(const QString& text, const std::function<void()>& after = {}) {
    for (QChar ch : text) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        const int key = ch.isLetter() ? ch.toUpper().unicode() : ch.unicode();
        SendKey(focus, key, ch.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, QString(ch));
        if (after) after();
    }
}

// Processes events until `done` holds or `ms` have passed.
inline bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// What the error box showed, if it opened.
struct SeenBox {
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttonCount = 0;
    bool okButton = false;
    bool appModal = false;
};

// Runs `action`; every 10 ms meanwhile (also inside the modal loops it
// opens), `each` gets every visible top-level widget of type W.
template <class W>
inline void WatchTopLevels(const std::function<void()>& action, const std::function<void(W*)>& each) {
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* widget = qobject_cast<W*>(w); widget && widget->isVisible()) each(widget);
        }
    });
    poll.start();
    action();
    poll.stop();
}

// Runs `action`; when an error box opens meanwhile, records it and presses
// its OK button.
inline SeenBox DismissErrorBox(const std::function<void()>& action) {
    SeenBox seen;
    WatchTopLevels<QMessageBox>(action, [&](QMessageBox* box) {
        seen.shown = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttonCount = static_cast<int>(box->buttons().size());
        seen.okButton = box->button(QMessageBox::Ok) != nullptr;
        seen.appModal = box->isModal() && box->windowModality() == Qt::ApplicationModal;
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->close();
    });
    return seen;
}

// A freshly created main window, shown and active, as after start-up.
class FormTest : public ::testing::Test {
  protected:
    void SetUp() override {
        form = std::make_unique<TForm1>();
        form->show();
        form->activateWindow();
        QApplication::processEvents();
    }
    void TearDown() override {
        form.reset();
        QApplication::processEvents();
    }

    // The log's lines as a memo counts them: its text ends with a line break
    // after every added line, which opens no line of its own.
    QStringList LogLines() const {
        QString text = form->Debug->toPlainText();
        if (text.isEmpty()) return {};
        if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
        return text.split(QLatin1Char('\n'));
    }

    QString LastLogLine() const {
        const QStringList lines = LogLines();
        return lines.isEmpty() ? QString() : lines.back();
    }

    template <class W>
    W* Control(const char* name) const {
        return form->findChild<W*>(QLatin1String(name), Qt::FindDirectChildrenOnly);
    }

    std::unique_ptr<TForm1> form;
};

}  // namespace brevikon::test
