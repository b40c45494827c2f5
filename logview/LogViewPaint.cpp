// SPDX-License-Identifier: GPL-3.0-or-later
// Painting the rows on screen, the selection and the caret.
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "logview/LogView.h"

namespace brevikon {

// Adds the glyphs of `bytes`, drawn from `origin`, to `run`. A row with a
// byte the font lacks goes in pieces: the marks of 0x7F and 0x98 apart, the
// text between them as glyphs, or for the toolkit's text drawing when the
// font lacks one of them.
void TLogView::AddRow(GlyphRun& run, QPointF origin, std::string_view bytes) const {
    const auto allGlyphs = [this](std::string_view part) {
        for (char b : part) {
            if (glyph_[static_cast<unsigned char>(b)] == 0) return false;
        }
        return true;
    };
    const auto addGlyphs = [this, &run](double x, double y, std::string_view part) {
        for (char c : part) {
            const auto b = static_cast<unsigned char>(c);
            run.glyphs.push_back(glyph_[b]);
            run.positions.push_back(QPointF(x, y));
            x += advance_[b];
        }
    };
    if (allGlyphs(bytes)) {
        addGlyphs(origin.x(), origin.y(), bytes);
        return;
    }
    double x = origin.x();
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (IsMarkByte(b)) {
            run.marks.emplace_back(QPointF(x, origin.y()), b);
            x += advance_[b];
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < bytes.size() && !IsMarkByte(static_cast<unsigned char>(bytes[j]))) ++j;
        const std::string_view part = bytes.substr(i, j - i);
        if (allGlyphs(part)) {
            addGlyphs(x, origin.y(), part);
        } else {
            run.texts.emplace_back(QPointF(x, origin.y()), part);
        }
        x += Advance(part);
        i = j;
    }
}

// A mark: the byte's two hexadecimal digits, small, in a thin frame as wide
// as the place the byte takes in the row.
void TLogView::DrawRun(QPainter& painter, GlyphRun& run) const {
    if (!run.glyphs.isEmpty()) {
        QGlyphRun glyphs;
        glyphs.setRawFont(rawFont_);
        glyphs.setGlyphIndexes(run.glyphs);
        glyphs.setPositions(run.positions);
        painter.drawGlyphRun(QPointF(0, 0), glyphs);
    }
    for (const auto& [origin, bytes] : run.texts) {
        painter.drawText(origin, Decode(bytes));
    }
    if (!run.marks.empty()) {
        painter.save();
        painter.setFont(markFont_);
        painter.setPen(QPen(painter.pen().color(), 1));
        for (const auto& [origin, byte] : run.marks) {
            const QRectF box(origin.x() + 1.5, origin.y() - ascent_ + 1.5, advance_[byte] - 3,
                             rowHeight_ - 3);
            painter.drawRect(box);
            painter.drawText(box, Qt::AlignCenter, QString::asprintf("%02X", byte));
        }
        painter.restore();
    }
    run.glyphs.clear();
    run.positions.clear();
    run.texts.clear();
    run.marks.clear();
}

// All visible rows the paint asks for go out as one run of glyphs, then the
// selection's bands and its text as a second, then the caret.
void TLogView::paintEvent(QPaintEvent* e) {
    QFrame::paintEvent(e);
    ++paints_;
    paintPending_ = false;
    sincePaint_.restart();
    ApplyFollow();
    const QRect asked = e->rect();
    if (asked.contains(TextArea())) NotePainted();

    QPainter painter(this);
    const QRect area = TextArea();
    painter.setClipRect(contentsRect());
    painter.setFont(font_);
    const QPalette& pal = palette();
    const LogPos selFrom = std::min(anchor_, caret_);
    const LogPos selTo = std::max(anchor_, caret_);
    const double spaceWidth = advance_[' '];
    const RowPos caretRow = CaretRow();
    QRect caret;
    std::vector<QRectF> bands;
    std::vector<std::pair<QPointF, std::int64_t>> times;

    RowPos at{topLine_, topRow_};
    for (int y = area.top(); y < area.bottom(); y += rowHeight_) {
        if (y + rowHeight_ <= asked.top() || y > asked.bottom()) {
            if (!StepDown(at)) break;
            continue;
        }
        const std::string_view bytes = store_.Line(at.line);
        const Breaks& breaks = BreaksOf(at.line);
        const auto row = static_cast<std::size_t>(at.row);
        const std::size_t start = breaks[row];
        const bool lastRow = row + 1 == breaks.size();
        const std::size_t end = lastRow ? bytes.size() : breaks[row + 1];
        const QPointF origin(area.left(), y + ascent_);
        const std::string_view shown = bytes.substr(start, end - start);
        AddRow(text_, origin, shown);
        if (showTimes_ && row == 0) {
            const std::int64_t time = store_.Time(at.line);
            if (time != LogStore::kNoTime)
                times.emplace_back(origin - QPointF(timeWidth_, 0), time);
        }

        if (selFrom != selTo && selFrom.line <= at.line && at.line <= selTo.line) {
            const std::size_t a = selFrom.line == at.line ? std::max(start, selFrom.column) : start;
            const std::size_t b = selTo.line == at.line ? std::min(end, selTo.column) : end;
            const bool breakSelected = lastRow && at.line < selTo.line;
            if (a < b || (breakSelected && a <= b)) {
                const double x0 = Advance(bytes.substr(start, a - start));
                const double x1 =
                    x0 + Advance(bytes.substr(a, b - a)) + (breakSelected ? spaceWidth : 0);
                bands.emplace_back(area.left() + x0, y, x1 - x0, rowHeight_);
                const QPointF from(area.left() + x0, y + ascent_);
                const std::string_view selected = bytes.substr(a, b - a);
                AddRow(selected_, from, selected);
            }
        }
        if (caretRow.line == at.line && caretRow.row == at.row) {
            const int x =
                area.left() + static_cast<int>(Advance(bytes.substr(start, caret_.column - start)));
            caret = QRect(x, y, 1, rowHeight_);
        }
        if (!StepDown(at)) break;
    }

    if (!times.empty()) {
        painter.setPen(pal.color(QPalette::PlaceholderText));
        painter.setFont(timeFont_);
        for (const auto& [origin, time] : times) painter.drawText(origin, timeFormat_.Text(time));
        painter.setFont(font_);
    }
    painter.setPen(pal.color(QPalette::Text));
    DrawRun(painter, text_);
    for (const QRectF& band : bands) painter.fillRect(band, pal.color(QPalette::Highlight));
    painter.setPen(pal.color(QPalette::HighlightedText));
    DrawRun(painter, selected_);
    if (hasFocus() && caretOn_ && !caret.isNull())
        painter.fillRect(caret, pal.color(QPalette::Text));
    if (held_) PaintHoldNotice(painter);
    if (!windowNotice_.isEmpty()) PaintNotice(painter, NoticeRect(), windowNotice_);
}

void TLogView::NotePainted() {
    painted_.valid = true;
    painted_.topLine = topLine_;
    painted_.topRow = topRow_;
    painted_.end = store_.End();
    painted_.atEnd = caret_ == painted_.end && anchor_ == caret_ && !held_;
    painted_.edits = edits_;
}

// Lines were added behind the caret at the end and the view follows them:
// what was painted moves up by the rows the view scrolled, and only the rows
// from the old end on are painted. False when anything else may have
// changed, for a paint of the whole box.
bool TLogView::PaintAdded() {
    if (!painted_.valid || !painted_.atEnd || painted_.edits != edits_ || held_ ||
        !windowNotice_.isEmpty() || !isVisible() ||
        caret_ != store_.End() || anchor_ != caret_) {
        return false;
    }
    ApplyFollow();
    const int rows = VisibleRows();
    // How far the view moved, and where the old end was on screen.
    RowPos at{painted_.topLine, painted_.topRow};
    const RowPos oldEnd = RowOf(painted_.end);
    int moved = -1;
    int endRow = -1;
    for (int i = 0; i < 2 * rows; ++i) {
        if (at.line == topLine_ && at.row == topRow_) moved = i;
        if (at.line == oldEnd.line && at.row == oldEnd.row) endRow = i;
        if (moved >= 0 && endRow >= 0) break;
        if (!StepDown(at)) break;
    }
    if (moved < 0 || endRow < 0 || endRow >= rows || moved > endRow) return false;
    // The rows with their times, when shown.
    const QRect area = TextArea().adjusted(showTimes_ ? -timeWidth_ : 0, 0, 0, 0);
    if (moved > 0) scroll(0, -moved * rowHeight_, area);
    const int top = area.top() + (endRow - moved) * rowHeight_;
    repaint(QRect(area.left(), top, area.width(), area.bottom() + 1 - top));
    NotePainted();
    return true;
}

// In the bottom right corner, in the text's font, dimmed, on a plain ground
// with a thin border, so it reads as apart from the log.
QRect TLogView::HoldNoticeRect() const {
    if (!held_) return {};
    const QRect area = TextArea();
    const int width =
        static_cast<int>(std::ceil(QFontMetricsF(font_).horizontalAdvance(HoldNotice())));
    const int pad = 3;
    return QRect(area.right() - width - 2 * pad, area.bottom() - rowHeight_ - 2 * pad,
                 width + 2 * pad + 1, rowHeight_ + 2 * pad + 1)
        .intersected(area);
}

QRect TLogView::NoticeRect() const {
    if (windowNotice_.isEmpty()) return {};
    const QRect area = TextArea();
    const int width =
        static_cast<int>(std::ceil(QFontMetricsF(font_).horizontalAdvance(windowNotice_)));
    const int pad = 3;
    return QRect(area.right() - width - 2 * pad, area.top(), width + 2 * pad + 1,
                 rowHeight_ + 2 * pad + 1)
        .intersected(area);
}

void TLogView::SetNotice(const QString& notice) {
    if (notice == windowNotice_) return;
    const QRect before = NoticeRect();
    windowNotice_ = notice;
    // The rows under a notice that goes are painted whole again.
    update(before.isNull() ? NoticeRect() : TextArea().adjusted(showTimes_ ? -timeWidth_ : 0, 0, 0, 0));
}

void TLogView::PaintHoldNotice(QPainter& painter) {
    PaintNotice(painter, HoldNoticeRect(), HoldNotice());
}

void TLogView::PaintNotice(QPainter& painter, const QRect& box, const QString& text) {
    const QPalette& pal = palette();
    painter.fillRect(box, pal.color(QPalette::AlternateBase));
    painter.setPen(pal.color(QPalette::Mid));
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.setPen(pal.color(QPalette::PlaceholderText));
    painter.drawText(box, Qt::AlignCenter, text);
}

}  // namespace brevikon
