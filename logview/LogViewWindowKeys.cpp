// SPDX-License-Identifier: GPL-3.0-or-later
// Keys of the log box that work anywhere in its window: Scroll Lock holds
// the log and lets it go also while an edit box or a button has the focus.
#include <QCoreApplication>
#include <QKeyEvent>
#include <memory>

#include "logview/LogView.h"

namespace brevikon {

void TLogView::WatchWindowKeys() {
    QCoreApplication::instance()->installEventFilter(this);
}

// Whether `widget` lies in the box's window or in a window of its own that
// belongs to it (the find dialog).
bool TLogView::InOwnWindow(const QWidget* widget) const {
    const QWidget* own = window();
    for (const QWidget* top = widget ? widget->window() : nullptr; top;
         top = top->parentWidget() ? top->parentWidget()->window() : nullptr) {
        if (top == own) return true;
    }
    return false;
}

// Scroll Lock pressed elsewhere in the window goes to the box, as if it had
// the focus; the widget it was meant for never sees it.
bool TLogView::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(e);
    if (key->key() != Qt::Key_ScrollLock || watched == this || !watched->isWidgetType() ||
        !InOwnWindow(static_cast<QWidget*>(watched))) {
        return false;
    }
    const std::unique_ptr<QKeyEvent> forwarded(key->clone());
    QCoreApplication::sendEvent(this, forwarded.get());
    return true;
}

}  // namespace brevikon
