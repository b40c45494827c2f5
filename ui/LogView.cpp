// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/LogView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "protocol/cp1251.h"
#include "ui/LogCommands.h"

namespace brevikon {

namespace {

// Space between the border and the text.
constexpr int kMargin = 2;
// Lines at least this long keep their row breaks.
constexpr std::size_t kKeepBreaksFrom = 512;

bool IsWordByte(char byte, const std::array<char16_t, 256>& unicode) {
    const QChar ch(unicode[static_cast<unsigned char>(byte)]);
    return ch.isLetterOrNumber() || ch == QLatin1Char('_');
}

// Text from the clipboard or the keyboard as Windows-1251 bytes: line breaks
// of any system become '\n', a character Windows-1251 lacks becomes '?'.
std::string ToCp1251(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return Utf8ToCp1251(text.toStdString());
}

}  // namespace

TLogView::TLogView(QWidget* parent) : QFrame(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_KeyCompression, false);
    setCursor(Qt::IBeamCursor);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    for (unsigned b = 0; b < 256; ++b) {
        unicode_[b] = static_cast<char16_t>(Cp1251ToUnicode(static_cast<unsigned char>(b)));
    }
    frame_.setSingleShot(true);
    // Painted right away, saving the loop a turn.
    connect(&frame_, &QTimer::timeout, this, [this] {
        paintPending_ = true;
        repaint();
    });
    sincePaint_.start();
    UpdateMetrics();
    commands_ = new TLogCommands(this);
}

// ---- the text --------------------------------------------------------------

void TLogView::AppendLine(std::string_view cp1251) {
    const std::int64_t time = QDateTime::currentMSecsSinceEpoch();
    store_.AppendLine(cp1251, time);
    if (appendWatch_) appendWatch_(cp1251, time);
    caret_ = anchor_ = store_.End();
    goalX_ = -1;
    follow_ = true;
    ScheduleFrame();
}

void TLogView::AppendLines(std::string_view lines) {
    if (lines.empty()) return;
    const std::int64_t time = QDateTime::currentMSecsSinceEpoch();
    store_.AppendLines(lines, time);
    if (appendWatch_) appendWatch_(lines, time);
    caret_ = anchor_ = store_.End();
    goalX_ = -1;
    follow_ = true;
    ScheduleFrame();
}

void TLogView::Clear() {
    store_.Clear();
    wrapped_.clear();
    caret_ = anchor_ = {};
    topLine_ = 0;
    topRow_ = 0;
    goalX_ = -1;
    follow_ = false;
    update();
}

QString TLogView::LineText(std::size_t line) const {
    const std::string_view bytes = store_.Line(line);
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* out = text.data();
    for (unsigned char b : bytes) *out++ = QChar(unicode_[b]);
    return text;
}

QString TLogView::toPlainText() const {
    const std::string bytes = store_.Text();
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* out = text.data();
    for (unsigned char b : bytes) *out++ = QChar(unicode_[b]);
    return text;
}

QString TLogView::SelectedText() const {
    const std::string bytes = store_.Text(anchor_, caret_);
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* out = text.data();
    for (unsigned char b : bytes) *out++ = QChar(unicode_[b]);
    return text;
}

void TLogView::Replace(LogPos from, LogPos to, const std::string& bytes) {
    caret_ = anchor_ = store_.Replace(from, to, bytes);
    Edited();
}

void TLogView::Edited() {
    wrapped_.clear();
    goalX_ = -1;
    ClampTop();
    EnsureCaretVisible();
    update();
}

void TLogView::InsertText(const QString& text) {
    Replace(anchor_, caret_, ToCp1251(text));
}

void TLogView::DeleteSelection() {
    if (HasSelection()) Replace(anchor_, caret_, {});
}

void TLogView::SetCaret(LogPos pos, bool keepAnchor) {
    caret_ = store_.Clamp(pos);
    AfterMove(keepAnchor);
}

void TLogView::AfterMove(bool keepAnchor, bool keepGoal) {
    if (!keepAnchor) anchor_ = caret_;
    if (!keepGoal) goalX_ = -1;
    EnsureCaretVisible();
    update();
}

void TLogView::SelectAll() {
    anchor_ = {};
    caret_ = store_.End();
    AfterMove(true);
}

void TLogView::Copy() const {
    if (!HasSelection()) return;
    if (!showTimes_) {
        QApplication::clipboard()->setText(SelectedText());
        return;
    }
    std::string utf8;
    AppendLogUtf8(utf8, store_, anchor_, caret_, true, timeFormat_);
    QApplication::clipboard()->setText(QString::fromUtf8(utf8));
}

void TLogView::SetShowTimes(bool on) {
    if (on == showTimes_) return;
    showTimes_ = on;
    wrapped_.clear();
    ClampTop();
    EnsureCaretVisible();
    update();
}

void TLogView::Cut() {
    if (!HasSelection()) return;
    Copy();
    DeleteSelection();
}

void TLogView::Paste() {
    const QString text = QApplication::clipboard()->text();
    if (!text.isEmpty()) InsertText(text);
}

// ---- layout ----------------------------------------------------------------

void TLogView::UpdateMetrics() {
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
        const QString ch(QChar(unicode_[b]));
        glyph_[b] = 0;
        advance_[b] = metrics.horizontalAdvance(ch);
        if (!rawFont_.isValid() || !QChar(unicode_[b]).isPrint()) continue;
        const QList<quint32> glyphs = rawFont_.glyphIndexesForString(ch);
        if (glyphs.size() != 1 || glyphs[0] == 0) continue;
        glyph_[b] = glyphs[0];
        advance_[b] = rawFont_.advancesForGlyphIndexes(glyphs)[0].x();
    }
    timeWidth_ = static_cast<int>(std::ceil(metrics.horizontalAdvance(QStringLiteral("00:00:00.000 "))));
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
    const RowPos caret = RowOf(caret_);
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

// ---- geometry --------------------------------------------------------------

QRect TLogView::PosRect(LogPos pos) const {
    const_cast<TLogView*>(this)->ApplyFollow();
    pos = store_.Clamp(pos);
    const RowPos target = RowOf(pos);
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
    return PosRect(caret_);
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

// ---- painting --------------------------------------------------------------

// Adds the glyphs of `bytes`, drawn from `origin`, to `run`; false when the
// font lacks one of them, and the toolkit must draw the text.
bool TLogView::AddGlyphs(GlyphRun& run, QPointF origin, std::string_view bytes) const {
    for (char b : bytes) {
        if (glyph_[static_cast<unsigned char>(b)] == 0) return false;
    }
    double x = origin.x();
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        run.glyphs.push_back(glyph_[b]);
        run.positions.push_back(QPointF(x, origin.y()));
        x += advance_[b];
    }
    return true;
}

void TLogView::DrawRun(QPainter& painter, GlyphRun& run) const {
    if (!run.glyphs.isEmpty()) {
        QGlyphRun glyphs;
        glyphs.setRawFont(rawFont_);
        glyphs.setGlyphIndexes(run.glyphs);
        glyphs.setPositions(run.positions);
        painter.drawGlyphRun(QPointF(0, 0), glyphs);
    }
    for (const auto& [origin, bytes] : run.texts) {
        QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
        QChar* out = text.data();
        for (unsigned char b : bytes) *out++ = QChar(unicode_[b]);
        painter.drawText(origin, text);
    }
    run.glyphs.clear();
    run.positions.clear();
    run.texts.clear();
}

// All visible rows go out as one run of glyphs, then the selection's bands
// and its text as a second, then the caret.
void TLogView::paintEvent(QPaintEvent* e) {
    QFrame::paintEvent(e);
    ++paints_;
    paintPending_ = false;
    sincePaint_.restart();
    ApplyFollow();

    QPainter painter(this);
    const QRect area = TextArea();
    painter.setClipRect(contentsRect());
    painter.setFont(font_);
    const QPalette& pal = palette();
    const LogPos selFrom = std::min(anchor_, caret_);
    const LogPos selTo = std::max(anchor_, caret_);
    const double spaceWidth = advance_[' '];
    const RowPos caretRow = RowOf(caret_);
    QRect caret;
    std::vector<QRectF> bands;
    std::vector<std::pair<QPointF, std::int64_t>> times;

    RowPos at{topLine_, topRow_};
    for (int y = area.top(); y < area.bottom(); y += rowHeight_) {
        const std::string_view bytes = store_.Line(at.line);
        const Breaks& breaks = BreaksOf(at.line);
        const auto row = static_cast<std::size_t>(at.row);
        const std::size_t start = breaks[row];
        const bool lastRow = row + 1 == breaks.size();
        const std::size_t end = lastRow ? bytes.size() : breaks[row + 1];
        const QPointF origin(area.left(), y + ascent_);
        const std::string_view shown = bytes.substr(start, end - start);
        if (!AddGlyphs(text_, origin, shown)) text_.texts.emplace_back(origin, shown);
        if (showTimes_ && row == 0) {
            const std::int64_t time = store_.Time(at.line);
            if (time != LogStore::kNoTime) times.emplace_back(origin - QPointF(timeWidth_, 0), time);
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
                if (!AddGlyphs(selected_, from, selected))
                    selected_.texts.emplace_back(from, selected);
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
        for (const auto& [origin, time] : times) painter.drawText(origin, timeFormat_.Text(time));
    }
    painter.setPen(pal.color(QPalette::Text));
    DrawRun(painter, text_);
    for (const QRectF& band : bands) painter.fillRect(band, pal.color(QPalette::Highlight));
    painter.setPen(pal.color(QPalette::HighlightedText));
    DrawRun(painter, selected_);
    if (hasFocus() && !caret.isNull()) painter.fillRect(caret, pal.color(QPalette::Text));
}

void TLogView::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    UpdateMetrics();
}

void TLogView::changeEvent(QEvent* e) {
    QFrame::changeEvent(e);
    if (e->type() == QEvent::FontChange) UpdateMetrics();
}

// ---- keyboard --------------------------------------------------------------

namespace {

// Key presses the box takes for itself before any shortcut sees them.
bool IsEditingKey(QKeyEvent* e) {
    static const QKeySequence::StandardKey keys[] = {
        QKeySequence::Copy,
        QKeySequence::Cut,
        QKeySequence::Paste,
        QKeySequence::SelectAll,
        QKeySequence::Delete,
        QKeySequence::MoveToNextChar,
        QKeySequence::MoveToPreviousChar,
        QKeySequence::MoveToNextWord,
        QKeySequence::MoveToPreviousWord,
        QKeySequence::MoveToNextLine,
        QKeySequence::MoveToPreviousLine,
        QKeySequence::MoveToNextPage,
        QKeySequence::MoveToPreviousPage,
        QKeySequence::MoveToStartOfLine,
        QKeySequence::MoveToEndOfLine,
        QKeySequence::MoveToStartOfDocument,
        QKeySequence::MoveToEndOfDocument,
        QKeySequence::SelectNextChar,
        QKeySequence::SelectPreviousChar,
        QKeySequence::SelectNextWord,
        QKeySequence::SelectPreviousWord,
        QKeySequence::SelectNextLine,
        QKeySequence::SelectPreviousLine,
        QKeySequence::SelectNextPage,
        QKeySequence::SelectPreviousPage,
        QKeySequence::SelectStartOfLine,
        QKeySequence::SelectEndOfLine,
        QKeySequence::SelectStartOfDocument,
        QKeySequence::SelectEndOfDocument,
    };
    for (QKeySequence::StandardKey key : keys) {
        if (e->matches(key)) return true;
    }
    const Qt::KeyboardModifiers mods = e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    if (mods != Qt::NoModifier) return false;
    return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter ||
           e->key() == Qt::Key_Backspace || (!e->text().isEmpty() && e->text().at(0).isPrint());
}

}  // namespace

bool TLogView::event(QEvent* e) {
    if (e->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (IsEditingKey(key)) {
            key->accept();
            return true;
        }
    }
    return QFrame::event(e);
}

LogPos TLogView::WordLeft(LogPos pos) const {
    if (pos.column == 0)
        return pos.line == 0 ? pos : LogPos{pos.line - 1, store_.Line(pos.line - 1).size()};
    const std::string_view bytes = store_.Line(pos.line);
    std::size_t i = pos.column;
    while (i > 0 && !IsWordByte(bytes[i - 1], unicode_)) --i;
    while (i > 0 && IsWordByte(bytes[i - 1], unicode_)) --i;
    return {pos.line, i};
}

LogPos TLogView::WordRight(LogPos pos) const {
    const std::string_view bytes = store_.Line(pos.line);
    if (pos.column >= bytes.size()) {
        return pos.line + 1 < store_.LineCount() ? LogPos{pos.line + 1, 0} : pos;
    }
    std::size_t i = pos.column;
    while (i < bytes.size() && IsWordByte(bytes[i], unicode_)) ++i;
    while (i < bytes.size() && !IsWordByte(bytes[i], unicode_)) ++i;
    return {pos.line, i};
}

void TLogView::MoveVertically(int rows, bool keepAnchor) {
    ApplyFollow();
    RowPos at = RowOf(caret_);
    if (goalX_ < 0) {
        const std::size_t start = BreaksOf(caret_.line)[static_cast<std::size_t>(at.row)];
        goalX_ = Advance(store_.Line(caret_.line).substr(start, caret_.column - start));
    }
    bool moved = false;
    for (int i = 0; i < std::abs(rows); ++i) {
        if (!(rows < 0 ? StepUp(at) : StepDown(at))) break;
        moved = true;
    }
    if (!moved) {
        caret_ = rows < 0 ? LogPos{} : store_.End();
        AfterMove(keepAnchor);
        return;
    }
    caret_ = {at.line, ColumnAtX(at.line, at.row, goalX_)};
    AfterMove(keepAnchor, true);
}

void TLogView::keyPressEvent(QKeyEvent* e) {
    ApplyFollow();
    const LogPos end = store_.End();
    auto move = [&](LogPos to, bool select) {
        caret_ = store_.Clamp(to);
        AfterMove(select);
    };
    auto next = [&](LogPos p) {
        if (p.column < store_.Line(p.line).size()) return LogPos{p.line, p.column + 1};
        return p.line + 1 < store_.LineCount() ? LogPos{p.line + 1, 0} : p;
    };
    auto previous = [&](LogPos p) {
        if (p.column > 0) return LogPos{p.line, p.column - 1};
        return p.line > 0 ? LogPos{p.line - 1, store_.Line(p.line - 1).size()} : p;
    };
    const int page = std::max(1, VisibleRows() - 1);

    if (e->matches(QKeySequence::SelectAll)) {
        SelectAll();
    } else if (e->matches(QKeySequence::Copy)) {
        Copy();
    } else if (e->matches(QKeySequence::Cut)) {
        Cut();
    } else if (e->matches(QKeySequence::Paste)) {
        Paste();
    } else if (e->matches(QKeySequence::MoveToNextChar) ||
               e->matches(QKeySequence::SelectNextChar)) {
        const bool select = e->matches(QKeySequence::SelectNextChar);
        move(!select && HasSelection() ? std::max(anchor_, caret_) : next(caret_), select);
    } else if (e->matches(QKeySequence::MoveToPreviousChar) ||
               e->matches(QKeySequence::SelectPreviousChar)) {
        const bool select = e->matches(QKeySequence::SelectPreviousChar);
        move(!select && HasSelection() ? std::min(anchor_, caret_) : previous(caret_), select);
    } else if (e->matches(QKeySequence::MoveToNextWord)) {
        move(WordRight(caret_), false);
    } else if (e->matches(QKeySequence::SelectNextWord)) {
        move(WordRight(caret_), true);
    } else if (e->matches(QKeySequence::MoveToPreviousWord)) {
        move(WordLeft(caret_), false);
    } else if (e->matches(QKeySequence::SelectPreviousWord)) {
        move(WordLeft(caret_), true);
    } else if (e->matches(QKeySequence::MoveToNextLine)) {
        MoveVertically(1, false);
    } else if (e->matches(QKeySequence::SelectNextLine)) {
        MoveVertically(1, true);
    } else if (e->matches(QKeySequence::MoveToPreviousLine)) {
        MoveVertically(-1, false);
    } else if (e->matches(QKeySequence::SelectPreviousLine)) {
        MoveVertically(-1, true);
    } else if (e->matches(QKeySequence::MoveToNextPage) ||
               e->matches(QKeySequence::SelectNextPage)) {
        ScrollBy(page);
        MoveVertically(page, e->matches(QKeySequence::SelectNextPage));
    } else if (e->matches(QKeySequence::MoveToPreviousPage) ||
               e->matches(QKeySequence::SelectPreviousPage)) {
        ScrollBy(-page);
        MoveVertically(-page, e->matches(QKeySequence::SelectPreviousPage));
    } else if (e->matches(QKeySequence::MoveToStartOfLine)) {
        move({caret_.line, 0}, false);
    } else if (e->matches(QKeySequence::SelectStartOfLine)) {
        move({caret_.line, 0}, true);
    } else if (e->matches(QKeySequence::MoveToEndOfLine)) {
        move({caret_.line, store_.Line(caret_.line).size()}, false);
    } else if (e->matches(QKeySequence::SelectEndOfLine)) {
        move({caret_.line, store_.Line(caret_.line).size()}, true);
    } else if (e->matches(QKeySequence::MoveToStartOfDocument)) {
        move({}, false);
    } else if (e->matches(QKeySequence::SelectStartOfDocument)) {
        move({}, true);
    } else if (e->matches(QKeySequence::MoveToEndOfDocument)) {
        move(end, false);
    } else if (e->matches(QKeySequence::SelectEndOfDocument)) {
        move(end, true);
    } else if (e->matches(QKeySequence::Delete)) {
        if (HasSelection()) {
            DeleteSelection();
        } else {
            Replace(caret_, next(caret_), {});
        }
    } else if (e->key() == Qt::Key_Backspace &&
               !(e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) {
        if (HasSelection()) {
            DeleteSelection();
        } else {
            Replace(previous(caret_), caret_, {});
        }
    } else if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
               !(e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) {
        Replace(anchor_, caret_, "\n");
    } else if (!e->text().isEmpty() && e->text().at(0).isPrint() &&
               !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        InsertText(e->text());
    } else {
        e->ignore();
        return;
    }
    e->accept();
}

void TLogView::inputMethodEvent(QInputMethodEvent* e) {
    if (!e->commitString().isEmpty() || e->replacementLength() > 0) {
        ApplyFollow();
        InsertText(e->commitString());
    }
    e->accept();
}

QVariant TLogView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
        case Qt::ImEnabled:
            return true;
        case Qt::ImCursorRectangle:
            return CaretRect();
        case Qt::ImFont:
            return font_;
        case Qt::ImCursorPosition:
            return static_cast<int>(caret_.column);
        case Qt::ImAnchorPosition:
            return static_cast<int>(anchor_.line == caret_.line ? anchor_.column : caret_.column);
        case Qt::ImSurroundingText:
            return LineText(caret_.line);
        case Qt::ImCurrentSelection:
            return SelectedText();
        case Qt::ImHints:
            return static_cast<int>(Qt::ImhMultiLine);
        default:
            return QFrame::inputMethodQuery(query);
    }
}

// ---- mouse -----------------------------------------------------------------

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
    while (from > 0 && IsWordByte(bytes[from - 1], unicode_)) --from;
    while (to < bytes.size() && IsWordByte(bytes[to], unicode_)) ++to;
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
    const int steps = wheelRest_ / QWheelEvent::DefaultDeltasPerStep;
    wheelRest_ -= steps * QWheelEvent::DefaultDeltasPerStep;
    if (steps != 0) ScrollBy(-steps * QApplication::wheelScrollLines());
    e->accept();
}

void TLogView::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    QAction* cut = menu.addAction(tr("Cu&t"), this, &TLogView::Cut);
    cut->setShortcut(QKeySequence::Cut);
    cut->setEnabled(HasSelection());
    QAction* copy = menu.addAction(tr("&Copy"), this, &TLogView::Copy);
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(HasSelection());
    QAction* paste = menu.addAction(tr("&Paste"), this, &TLogView::Paste);
    paste->setShortcut(QKeySequence::Paste);
    paste->setEnabled(!QApplication::clipboard()->text().isEmpty());
    QAction* remove = menu.addAction(tr("Delete"), this, &TLogView::DeleteSelection);
    remove->setEnabled(HasSelection());
    menu.addSeparator();
    QAction* all = menu.addAction(tr("Select All"), this, &TLogView::SelectAll);
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(!store_.Empty());
    commands_->AddTo(menu);
    menu.exec(e->globalPos());
}

void TLogView::focusInEvent(QFocusEvent* e) {
    QFrame::focusInEvent(e);
    update();
}

void TLogView::focusOutEvent(QFocusEvent* e) {
    QFrame::focusOutEvent(e);
    update();
}

}  // namespace brevikon
