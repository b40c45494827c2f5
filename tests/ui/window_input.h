// SPDX-License-Identifier: GPL-3.0-or-later
// A person's clicks and keys, given to a top-level window through the window
// system's path (the platform's input queue, delivered at once), so they
// pass every event filter and focus rule a real click or key passes. Where
// Qt's test library is built (Linux) it sends them; the Windows build's Qt
// has no test library, and there they go straight into the same queue.
#pragma once

#include <QPoint>
#include <QWindow>

#if defined(_WIN32)
#include <QtGui/qpa/qwindowsysteminterface.h>
#else
#include <QTest>
#endif

namespace brevikon::test {

#if defined(_WIN32)
namespace window_input {
// Time stamps far enough apart that two clicks never make a double click.
inline ulong NextStamp() {
    static ulong stamp = 1000;
    return stamp += 1000;
}

inline Qt::Key KeyOf(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<Qt::Key>(Qt::Key_A + (c - 'a'));
    return static_cast<Qt::Key>(static_cast<unsigned char>(c));
}

inline QString TextOf(Qt::Key key, Qt::KeyboardModifiers mods) {
    if (mods & (Qt::ControlModifier | Qt::AltModifier)) return {};
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde) {
        const QChar c(static_cast<char16_t>(key));
        return (mods & Qt::ShiftModifier) ? QString(c) : QString(c.toLower());
    }
    if (key == Qt::Key_Tab) return QStringLiteral("\t");
    return {};
}
}  // namespace window_input

inline void MouseClick(QWindow* window, QPoint at) {
    const QPointF local(at);
    const QPointF global(window->mapToGlobal(at));
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::SynchronousDelivery>(
        window, window_input::NextStamp(), local, global, Qt::LeftButton, Qt::LeftButton,
        QEvent::MouseButtonPress);
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::SynchronousDelivery>(
        window, window_input::NextStamp(), local, global, Qt::NoButton, Qt::LeftButton,
        QEvent::MouseButtonRelease);
}

inline void KeyClick(QWindow* window, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const QString text = window_input::TextOf(key, mods);
    QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::SynchronousDelivery>(
        window, QEvent::KeyPress, key, mods, text);
    QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::SynchronousDelivery>(
        window, QEvent::KeyRelease, key, mods, text);
}

inline void KeyClick(QWindow* window, char c) {
    KeyClick(window, window_input::KeyOf(c));
}
#else
inline void MouseClick(QWindow* window, QPoint at) {
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
}

inline void KeyClick(QWindow* window, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(window, key, mods);
}

inline void KeyClick(QWindow* window, char c) { QTest::keyClick(window, c); }
#endif

}  // namespace brevikon::test
