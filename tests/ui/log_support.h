// SPDX-License-Identifier: GPL-3.0-or-later
// A shown window with its log box focused, and real key, mouse and menu
// events for it.
#pragma once

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QMenu>
#include <QMouseEvent>
#include <functional>

#include "ui_support.h"

namespace brevikon::test {

class LogBoxTest : public FormTest {
  protected:
    void SetUp() override {
        FormTest::SetUp();
        log = form->Debug;
        log->setFocus();
        QApplication::clipboard()->clear();
    }

    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
        SendKey(log, key, mods, text);
    }

    // A point inside the character at `pos` (its left half), or just behind
    // the last character of a line.
    QPoint At(LogPos pos) const {
        const QRect r = log->PosRect(pos);
        EXPECT_FALSE(r.isNull()) << "not on screen: " << pos.line << ':' << pos.column;
        return QPoint(r.left() + 1, r.center().y());
    }

    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QMouseEvent e(type, at, log->mapToGlobal(at), button, buttons, mods);
        QApplication::sendEvent(log, &e);
    }

    void Drag(QPoint from, QPoint to) {
        Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        Mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }

    QString Clipboard() const { return QApplication::clipboard()->text(); }

    // Opens the context menu, notes its entries (text without '&', enabled,
    // checked) and chooses the entry `choose`, or closes the menu.
    struct Entry {
        QString text;
        bool enabled;
        bool checked;
        bool operator==(const Entry&) const = default;
    };
    QList<Entry> ContextMenu(const QString& choose = {}) {
        QList<Entry> entries;
        const auto open = [this] {
            const QPoint at = log->TextArea().center();
            QContextMenuEvent e(QContextMenuEvent::Mouse, at, log->mapToGlobal(at));
            QApplication::sendEvent(log, &e);
        };
        WatchTopLevels<QMenu>(open, [&](QMenu* menu) {
            QAction* chosen = nullptr;
            for (QAction* a : menu->actions()) {
                if (a->isSeparator()) continue;
                const QString text = a->text().remove(QLatin1Char('&'));
                if (text == choose) chosen = a;
                entries.push_back({text, a->isEnabled(), a->isChecked()});
            }
            // A disabled entry closes the menu too, not to wait forever.
            if (chosen && chosen->isEnabled()) {
                menu->setActiveAction(chosen);
                SendKey(menu, Qt::Key_Return);
            } else {
                menu->close();
            }
        });
        return entries;
    }

    static void RunFor(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    TLogView* log = nullptr;
};

}  // namespace brevikon::test
