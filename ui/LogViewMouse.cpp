// SPDX-License-Identifier: GPL-3.0-or-later
// The box's mouse: clicks and drags that place the caret and select, the wheel.
#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>

#include "ui/LogView.h"

namespace brevikon {

// Turns mouse events into changes of caret_ and anchor_, the two ends of the selection, and wheel
// turns into scrolling. A left press places the caret and starts a drag, moves carry the caret
// along while the anchor stays, and the release ends the drag. A double click selects a run of
// word bytes and clears dragging_, so later moves of the same press leave that selection as it is.
void TLogView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QFrame::mousePressEvent(e);
        return;
    }
    caret_ = PosAt(e->position().toPoint());
    dragging_ = true;
    AfterMove(e->modifiers() & Qt::ShiftModifier);
}

void TLogView::mouseMoveEvent(QMouseEvent* e) {
    if (!dragging_ || !(e->buttons() & Qt::LeftButton)) return;
    const QPoint point = e->position().toPoint();
    const QRect area = TextArea();
    // Dragging past the top or the bottom scrolls a row at a time.
    if (point.y() < area.top()) {
        // Scrolled before PosAt is asked, so the caret lands on the row just brought into view.
        ScrollBy(-1);
    } else if (point.y() >= area.bottom()) {
        ScrollBy(1);
    }
    const LogPos at =
        PosAt(QPoint(point.x(), std::clamp(point.y(), area.top(), area.bottom() - 1)));
    if (at != caret_) {
        caret_ = at;
        goalX_ = -1;
        update();
    }
}

void TLogView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        dragging_ = false;
        QClipboard* clipboard = QApplication::clipboard();
        if (HasSelection() && clipboard->supportsSelection()) {
            clipboard->setText(SelectedText(), QClipboard::Selection);
        }
    }
    QFrame::mouseReleaseEvent(e);
}

void TLogView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const LogPos at = PosAt(e->position().toPoint());
    const std::string_view bytes = store_.Line(at.line);
    std::size_t from = at.column;
    std::size_t to = at.column;
    while (from > 0 && IsWordByte(bytes[from - 1])) --from;
    while (to < bytes.size() && IsWordByte(bytes[to])) ++to;
    if (from == to && to < bytes.size()) ++to;  // a single other character
    anchor_ = {at.line, from};
    caret_ = {at.line, to};
    dragging_ = false;
    goalX_ = -1;
    update();
}

void TLogView::wheelEvent(QWheelEvent* e) {
    ApplyFollow();
    wheelRest_ += e->angleDelta().y();
    // Fine-grained wheels send parts of a step, so the remainder is carried over: with 120 units
    // to a step, three turns of 50 give 0, 0 and 1 steps and leave 30.
    const int steps = wheelRest_ / QWheelEvent::DefaultDeltasPerStep;
    wheelRest_ -= steps * QWheelEvent::DefaultDeltasPerStep;
    if (steps != 0) ScrollBy(-steps * QApplication::wheelScrollLines());
    e->accept();
}

}  // namespace brevikon
