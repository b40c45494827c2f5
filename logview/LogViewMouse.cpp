// SPDX-License-Identifier: GPL-3.0-or-later
// The box's mouse: clicks and drags that place the caret and select, the wheel.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>

#include "logview/LogView.h"

namespace brevikon {

namespace {

// A drag this far past the edge scrolls one more row a tick.
int RowsPerTick(int beyond, int rowHeight) {
    return 1 + beyond / std::max(1, rowHeight);
}

}  // namespace

void TLogView::mousePressEvent(QMouseEvent* e) {
    const QPoint point = e->position().toPoint();
    if (e->button() == Qt::MiddleButton) {
        // The X11 primary selection goes where the middle button is pressed.
        QClipboard* clipboard = QApplication::clipboard();
        if (!clipboard->supportsSelection()) return;
        const QString text = clipboard->text(QClipboard::Selection);
        if (text.isEmpty()) return;
        caret_ = anchor_ = PosAt(point);
        InsertText(text);
        return;
    }
    if (e->button() != Qt::LeftButton) {
        QFrame::mousePressEvent(e);
        return;
    }
    const bool third =
        sinceDoubleClick_.isValid() &&
        sinceDoubleClick_.elapsed() < QApplication::doubleClickInterval() &&
        (point - doubleClickAt_).manhattanLength() <= QApplication::startDragDistance();
    sinceDoubleClick_.invalidate();
    if (third) {
        SelectLine(PosAt(point));
        return;
    }
    caret_ = PosAt(point);
    dragging_ = true;
    dragPoint_ = point;
    AfterMove(e->modifiers() & Qt::ShiftModifier);
}

void TLogView::mouseMoveEvent(QMouseEvent* e) {
    if (!dragging_ || !(e->buttons() & Qt::LeftButton)) return;
    DragTo(e->position().toPoint());
}

// The caret follows the mouse; held past the top or the bottom, the view
// scrolls on by itself, the faster the further away the mouse is.
void TLogView::DragTo(QPoint point) {
    dragPoint_ = point;
    const QRect area = TextArea();
    const bool beyond = point.y() < area.top() || point.y() >= area.bottom();
    if (beyond && !autoScroll_.isActive()) {
        autoScroll_.start();
        AutoScrollTick();
        return;
    }
    if (!beyond) autoScroll_.stop();
    CaretToDragPoint();
}

// The caret to the place under the mouse, or in the top or bottom row when
// the mouse is above or below them.
void TLogView::CaretToDragPoint() {
    const QRect area = TextArea();
    const LogPos at =
        PosAt(QPoint(dragPoint_.x(), std::clamp(dragPoint_.y(), area.top(), area.bottom() - 1)));
    if (at != caret_) {
        caret_ = at;
        goalX_ = -1;
        caretAtRowEnd_ = false;
        CaretActive();
        update();
    }
}

void TLogView::AutoScrollTick() {
    const QRect area = TextArea();
    const QPoint point = dragPoint_;
    if (!dragging_ || (point.y() >= area.top() && point.y() < area.bottom())) {
        autoScroll_.stop();
        return;
    }
    if (point.y() < area.top()) {
        ScrollBy(-RowsPerTick(area.top() - point.y(), rowHeight_));
    } else {
        ScrollBy(RowsPerTick(point.y() - area.bottom(), rowHeight_));
    }
    CaretToDragPoint();
}

void TLogView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        dragging_ = false;
        autoScroll_.stop();
        QClipboard* clipboard = QApplication::clipboard();
        if (HasSelection() && clipboard->supportsSelection()) {
            clipboard->setText(ClipboardText(), QClipboard::Selection);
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
    caretAtRowEnd_ = false;
    sinceDoubleClick_.start();
    doubleClickAt_ = e->position().toPoint();
    history_.Seal();
    CaretActive();
    update();
}

// The whole line under the click with its line break, so that it pastes as
// a line; the last line has none. The view stays.
void TLogView::SelectLine(LogPos at) {
    const bool last = at.line + 1 >= store_.LineCount();
    Select({at.line, 0},
           last ? LogPos{at.line, store_.Line(at.line).size()} : LogPos{at.line + 1, 0});
}

void TLogView::wheelEvent(QWheelEvent* e) {
    ApplyFollow();
    wheelRest_ += e->angleDelta().y();
    const int steps = wheelRest_ / QWheelEvent::DefaultDeltasPerStep;
    wheelRest_ -= steps * QWheelEvent::DefaultDeltasPerStep;
    if (steps != 0) ScrollBy(-steps * QApplication::wheelScrollLines());
    e->accept();
}

}  // namespace brevikon
