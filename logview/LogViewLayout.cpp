// SPDX-License-Identifier: GPL-3.0-or-later
// The box's rows: wrapping lines at its width, the rows on screen, scrolling
// and the places of the text in the box.
#include <QEvent>
#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

#include "logview/LogView.h"

namespace brevikon {

namespace {

// Space between the border and the text.
constexpr int kMargin = 2;
// Lines at least this long keep their row breaks.
constexpr std::size_t kKeepBreaksFrom = 512;

}  // namespace

void TLogView::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    UpdateMetrics();
}

void TLogView::changeEvent(QEvent* e) {
    QFrame::changeEvent(e);
    if (e->type() == QEvent::FontChange) UpdateMetrics();
}

void TLogView::UpdateMetrics() {
    ++edits_;
    caretAtRowEnd_ = false;
    font_ = font();
    // Widths of single characters add up to the width of a row only
    // without kerning and shaping; Windows-1251 text needs neither.
    font_.setKerning(false);
    font_.setStyleStrategy(QFont::PreferNoShaping);
    const QFontMetricsF metrics(font_);
    // Rows are drawn as runs of glyphs looked up once per character, with
    // no text layout per paint; a character the font lacks sends its row
    // through the toolkit's text drawing, which finds a fallback font.
    rawFont_ = QRawFont::fromFont(font_);
    for (unsigned b = 0; b < 256; ++b) {
        const QString ch{QChar(unicode_[b])};
        glyph_[b] = 0;
        advance_[b] = metrics.horizontalAdvance(ch);
        if (!rawFont_.isValid() || !QChar(unicode_[b]).isPrint()) continue;
        const QList<quint32> glyphs = rawFont_.glyphIndexesForString(ch);
        if (glyphs.size() != 1 || glyphs[0] == 0) continue;
        glyph_[b] = glyphs[0];
        advance_[b] = rawFont_.advancesForGlyphIndexes(glyphs)[0].x();
    }
    // A mark takes the width of its two digits in a smaller font, and a
    // frame around them.
    markFont_ = font_;
    if (font_.pixelSize() > 0) {
        markFont_.setPixelSize(std::max(6, font_.pixelSize() * 3 / 4));
    } else {
        markFont_.setPointSizeF(std::max(5.0, font_.pointSizeF() * 0.75));
    }
    const double markWidth =
        std::ceil(QFontMetricsF(markFont_).horizontalAdvance(QStringLiteral("7F"))) + 6;
    for (unsigned b = 0; b < 256; ++b) {
        if (!IsMarkByte(static_cast<unsigned char>(b))) continue;
        glyph_[b] = 0;
        advance_[b] = markWidth;
    }
    // The times in a condensed face of the text's font, so that a time and
    // a usual line (a flood's CR/LF lines included) share one row of the
    // narrow log.
    timeFont_ = font_;
    timeFont_.setStretch(QFont::Condensed);
    timeFont_.setLetterSpacing(QFont::PercentageSpacing, 92);
    timeWidth_ = static_cast<int>(
        std::ceil(QFontMetricsF(timeFont_).horizontalAdvance(QStringLiteral("00:00:00.000 "))));
    rowHeight_ = std::max(1, static_cast<int>(std::ceil(metrics.lineSpacing())));
    ascent_ = static_cast<int>(std::ceil(metrics.ascent()));
    wrapped_.clear();
    ClampTop();
}

// With times shown, they take a column of their own on the left.
QRect TLogView::TextArea() const {
    return contentsRect().adjusted(kMargin + (showTimes_ ? timeWidth_ : 0), kMargin, -kMargin,
                                   -kMargin);
}

int TLogView::VisibleRows() const {
    return std::max(1, TextArea().height() / rowHeight_);
}

double TLogView::Advance(std::string_view bytes) const {
    double x = 0;
    for (unsigned char b : bytes) x += advance_[b];
    return x;
}

// Greedy wrapping as a memo does it: a row ends after its last blank when a
// character no longer fits, or before that character when the row has no
// blank (frames have none); blanks may hang past the edge.
void TLogView::Wrap(std::string_view bytes, Breaks& breaks) const {
    breaks.assign(1, 0);
    const double width = wrapWidth_;
    double x = 0;
    std::size_t rowStart = 0;
    std::size_t afterBlank = 0;  // where the row may break, 0: nowhere yet
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == ' ') {
            x += advance_[b];
            afterBlank = i + 1;
            continue;
        }
        if (x + advance_[b] > width && i > rowStart) {
            const std::size_t at = afterBlank > rowStart ? afterBlank : i;
            breaks.push_back(static_cast<std::uint32_t>(at));
            rowStart = at;
            x = Advance(bytes.substr(at, i - at));
        }
        x += advance_[b];
    }
}

const TLogView::Breaks& TLogView::BreaksOf(std::size_t line) const {
    // The width is read here, so that a change of frame or size, shown or
    // not, is always seen.
    const int width = std::max(1, TextArea().width());
    if (width != wrapWidth_) {
        wrapWidth_ = width;
        wrapped_.clear();
    }
    const std::string_view bytes = store_.Line(line);
    if (bytes.size() < kKeepBreaksFrom) {
        Wrap(bytes, scratch_);
        return scratch_;
    }
    auto [it, added] = wrapped_.try_emplace(line);
    if (added) Wrap(bytes, it->second);
    return it->second;
}

int TLogView::RowCount(std::size_t line) const {
    return static_cast<int>(BreaksOf(line).size());
}

TLogView::RowPos TLogView::RowOf(LogPos pos) const {
    const Breaks& breaks = BreaksOf(pos.line);
    const auto after = std::upper_bound(breaks.begin(), breaks.end(), pos.column);
    return {pos.line, static_cast<int>(after - breaks.begin()) - 1};
}

std::size_t TLogView::ColumnAtX(std::size_t line, int row, double x) const {
    const std::string_view bytes = store_.Line(line);
    const Breaks& breaks = BreaksOf(line);
    const std::size_t start = breaks[static_cast<std::size_t>(row)];
    const bool lastRow = static_cast<std::size_t>(row) + 1 == breaks.size();
    const std::size_t end = lastRow ? bytes.size() : breaks[static_cast<std::size_t>(row) + 1];
    double at = 0;
    for (std::size_t i = start; i < end; ++i) {
        const double w = advance_[static_cast<unsigned char>(bytes[i])];
        if (x < at + w / 2) return i;
        at += w;
    }
    // Behind a wrapped row's last character is the next row's start, so the
    // caret stays on this row before its last character.
    return lastRow || end == start ? end : end - 1;
}

bool TLogView::StepUp(RowPos& at) const {
    if (at.row > 0) {
        --at.row;
        return true;
    }
    if (at.line == 0) return false;
    --at.line;
    at.row = RowCount(at.line) - 1;
    return true;
}

bool TLogView::StepDown(RowPos& at) const {
    if (at.row + 1 < RowCount(at.line)) {
        ++at.row;
        return true;
    }
    if (at.line + 1 >= store_.LineCount()) return false;
    ++at.line;
    at.row = 0;
    return true;
}

void TLogView::ClampTop() {
    topLine_ = std::min(topLine_, store_.LineCount() - 1);
    topRow_ = std::clamp(topRow_, 0, RowCount(topLine_) - 1);
}

// Scrolls as little as brings the caret's row into view. Only rows between
// the caret and one screen above it are looked at, however long the log.
void TLogView::EnsureCaretVisible() {
    const RowPos caret = CaretRow();
    if (caret.line < topLine_ || (caret.line == topLine_ && caret.row < topRow_)) {
        topLine_ = caret.line;
        topRow_ = caret.row;
        return;
    }
    RowPos top = caret;
    for (int i = 1; i < VisibleRows(); ++i) {
        if (top.line == topLine_ && top.row == topRow_) return;  // in view
        if (!StepUp(top)) return;
    }
    if (top.line == topLine_ && top.row == topRow_) return;
    topLine_ = top.line;
    topRow_ = top.row;
}

void TLogView::ScrollBy(int rows) {
    RowPos top{topLine_, topRow_};
    if (rows < 0) {
        for (int i = 0; i < -rows && StepUp(top); ++i) {
        }
    } else if (rows > 0) {
        // Not past the point where the last row stands at the bottom.
        RowPos last{store_.LineCount() - 1, 0};
        last.row = RowCount(last.line) - 1;
        RowPos limit = last;
        for (int i = 1; i < VisibleRows() && StepUp(limit); ++i) {
        }
        for (int i = 0; i < rows; ++i) {
            if (top.line > limit.line || (top.line == limit.line && top.row >= limit.row)) break;
            if (!StepDown(top)) break;
        }
    }
    if (top.line != topLine_ || top.row != topRow_) {
        topLine_ = top.line;
        topRow_ = top.row;
        update();
    }
}

void TLogView::ApplyFollow() {
    if (!follow_) return;
    follow_ = false;
    ClampTop();
    EnsureCaretVisible();
}

// At most one paint every kFrameMs for added lines, however fast they come.
void TLogView::ScheduleFrame() {
    const qint64 since = sincePaint_.elapsed();
    // A paint already asked for shows these lines too (unless it never
    // came, as to a hidden box).
    if (frame_.isActive() || (paintPending_ && since < 4 * kFrameMs)) return;
    frame_.start(static_cast<int>(std::max<qint64>(0, kFrameMs - since)));
}

void TLogView::ScheduleNotice() {
    if (frame_.isActive() || notice_.isActive()) return;
    notice_.start(static_cast<int>(std::max<qint64>(0, kFrameMs - sincePaint_.elapsed())));
}

TLogView::RowPos TLogView::CaretRow() const {
    RowPos at = RowOf(caret_);
    if (caretAtRowEnd_ && at.row > 0 &&
        BreaksOf(caret_.line)[static_cast<std::size_t>(at.row)] == caret_.column) {
        --at.row;
    }
    return at;
}

QRect TLogView::PosRect(LogPos pos) const {
    const_cast<TLogView*>(this)->ApplyFollow();
    pos = store_.Clamp(pos);
    return RowRect(pos, RowOf(pos));
}

// `pos` drawn in the display row `target`, its own or, at a row break, the
// row before.
QRect TLogView::RowRect(LogPos pos, RowPos target) const {
    const QRect area = TextArea();
    RowPos at{topLine_, topRow_};
    int y = area.top();
    if (target.line < at.line || (target.line == at.line && target.row < at.row)) return {};
    while (at.line != target.line || at.row != target.row) {
        y += rowHeight_;
        if (y >= area.bottom() || !StepDown(at)) return {};
    }
    const Breaks& breaks = BreaksOf(pos.line);
    const std::size_t start = breaks[static_cast<std::size_t>(target.row)];
    const std::string_view bytes = store_.Line(pos.line);
    const int x = area.left() + static_cast<int>(Advance(bytes.substr(start, pos.column - start)));
    return QRect(x, y, 1, rowHeight_);
}

std::size_t TLogView::TopLine() const {
    const_cast<TLogView*>(this)->ApplyFollow();
    return topLine_;
}

int TLogView::TopRow() const {
    const_cast<TLogView*>(this)->ApplyFollow();
    return topRow_;
}

QRect TLogView::CaretRect() const {
    const_cast<TLogView*>(this)->ApplyFollow();
    return RowRect(caret_, CaretRow());
}

LogPos TLogView::PosAt(QPoint point) const {
    const_cast<TLogView*>(this)->ApplyFollow();
    const QRect area = TextArea();
    RowPos at{topLine_, topRow_};
    for (int y = area.top() + rowHeight_; y <= point.y(); y += rowHeight_) {
        if (!StepDown(at)) return store_.End();
    }
    return {at.line, ColumnAtX(at.line, at.row, point.x() - area.left())};
}

}  // namespace brevikon
