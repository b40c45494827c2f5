// SPDX-License-Identifier: GPL-3.0-or-later
// The box's text: adding lines, editing, the clipboard, focus.
#include "logview/LogView.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QMessageBox>
#include <algorithm>
#include <utility>

#include "logview/LogCommands.h"
#include "protocol/cp1251.h"

namespace brevikon {

namespace {

// Text from the clipboard or the keyboard as Windows-1251 bytes: line breaks
// of any system become '\n', a character Windows-1251 lacks becomes '?'.
std::string ToCp1251(QString text) {
    // The pair must go first: with '\r' replaced before it, "a\r\nb" would become "a\n\nb", with
    // an empty line too many.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return Utf8ToCp1251(text.toStdString());
}

}  // namespace

TLogView::TLogView(QWidget* parent) : QFrame(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Keeps Qt from merging several key presses into one event when the box falls behind.
    setAttribute(Qt::WA_KeyCompression, false);
    setCursor(Qt::IBeamCursor);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    for (unsigned b = 0; b < 256; ++b) {
        // One UTF-16 unit for each byte, so a column in the store is also an index into the
        // decoded text.
        unicode_[b] = static_cast<char16_t>(Cp1251ToUnicode(static_cast<unsigned char>(b)));
    }
    frame_.setSingleShot(true);
    // Painted right away, saving the loop a turn.
    connect(&frame_, &QTimer::timeout, this, [this] {
        paintPending_ = true;
        // PaintAdded is tried first; the whole box is repainted only when it returns false.
        if (!PaintAdded()) repaint();
    });
    sincePaint_.start();
    connect(&blink_, &QTimer::timeout, this, &TLogView::BlinkTick);
    autoScroll_.setInterval(kAutoScrollMs);
    connect(&autoScroll_, &QTimer::timeout, this, &TLogView::AutoScrollTick);
    notice_.setSingleShot(true);
    connect(&notice_, &QTimer::timeout, this, [this] { repaint(HoldNoticeRect()); });
    UpdateMetrics();
    commands_ = new TLogCommands(this);
    WatchWindowKeys();
}

void TLogView::ReportError(const QString& message) {
    if (errorReport_) {
        errorReport_(message);
    } else {
        QMessageBox::critical(window(), QString(), message);
    }
}

// ---- the text --------------------------------------------------------------

void TLogView::AppendLine(std::string_view cp1251) {
    // The end is taken and the history told before the store changes, since both need the place
    // and the time of the line that was last until now.
    const LogPos end = store_.End();
    const std::int64_t time = QDateTime::currentMSecsSinceEpoch();
    history_.NoteLoggedLine(end, store_.Time(end.line), time);
    store_.AppendLine(cp1251, time);
    if (appendWatch_) appendWatch_(cp1251, time);
    Added(end,
          held_ ? 1 + static_cast<std::size_t>(std::count(cp1251.begin(), cp1251.end(), '\n')) : 0);
}

void TLogView::AppendLines(std::string_view lines) {
    if (lines.empty()) return;
    const LogPos end = store_.End();
    // One time serves the whole batch, so lines that arrived together show the same time.
    const std::int64_t time = QDateTime::currentMSecsSinceEpoch();
    history_.NoteLoggedLine(end, store_.Time(end.line), time);
    store_.AppendLines(lines, time);
    if (appendWatch_) appendWatch_(lines, time);
    if (!held_) {
        Added(end, 0);
        return;
    }
    const auto breaks = static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
    // A last line without its '\n' counts too: both "a\nb" and "a\nb\n" make 2.
    Added(end, breaks + (lines.back() == '\n' ? 0 : 1));
}

// Lines went after all text (from `end` on), so the places of the caret, the
// selection, the view and the undo history still mean the same text.
void TLogView::Added(LogPos end, std::size_t lines) {
    // While held, the caret, the selection and the view are left alone, and only the count for the
    // notice grows.
    if (held_) {
        heldLines_ += lines;
        // Only the notice changes unless the view shows the end.
        if (PosRect(end).isNull()) {
            ScheduleNotice();
        } else {
            ScheduleFrame();
        }
        return;
    }
    caret_ = anchor_ = store_.End();
    goalX_ = -1;
    caretAtRowEnd_ = false;
    // Scrolling is left to the next paint, so a flood of appends does not lay out the view for
    // each one.
    follow_ = true;
    // Unlike CaretActive, this leaves caretOn_ as it is; the next BlinkTick keeps the caret shown
    // or shows it.
    caretActive_ = true;
    ScheduleFrame();
}

void TLogView::Clear() {
    // Tells the paint that more has changed than lines added at the end.
    ++edits_;
    store_.Clear();
    // Row breaks are kept by line number and would be taken for those of the new lines with the
    // same numbers.
    wrapped_.clear();
    history_.Clear();
    caret_ = anchor_ = {};
    topLine_ = 0;
    topRow_ = 0;
    goalX_ = -1;
    follow_ = false;
    // Only the count starts over; a hold stays in force through a clear.
    heldLines_ = 0;
    update();
}

void TLogView::HoldAtMatch() {
    // A hold already taken keeps its kind, so the operator's own hold is not renamed as one at a
    // match.
    if (held_) return;
    SetHold(true);
    // Set after SetHold, which resets it.
    heldAtMatch_ = true;
    update();
}

void TLogView::SetHold(bool hold) {
    if (hold == held_) return;
    held_ = hold;
    heldLines_ = 0;
    heldAtMatch_ = false;
    if (!held_) {
        // Lines added during the hold did not move the caret, so releasing it catches up here in
        // one step and drops the selection.
        caret_ = anchor_ = store_.End();
        goalX_ = -1;
        caretAtRowEnd_ = false;
        follow_ = true;
        CaretActive();
    }
    update();
    emit HoldChanged(held_);
}

QString TLogView::HoldNotice() const {
    if (!held_) return {};
    // Thousands apart by a space, as 1 234.
    std::string digits = std::to_string(heldLines_);
    // Works from the right so that the places still to come do not shift: "1234567" becomes "1234
    // 567", then "1 234 567". The index is signed because it starts below zero for one or two
    // digits.
    for (auto i = static_cast<std::ptrdiff_t>(digits.size()) - 3; i > 0; i -= 3) {
        digits.insert(static_cast<std::size_t>(i), 1, ' ');
    }
    if (heldAtMatch_) {
        return heldLines_ == 1 ? tr("Held at the match: 1 new line")
                               : tr("Held at the match: %1 new lines").arg(QString::fromStdString(digits));
    }
    return heldLines_ == 1 ? tr("Hold: 1 new line")
                           : tr("Hold: %1 new lines").arg(QString::fromStdString(digits));
}

QString TLogView::Decode(std::string_view bytes) const {
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* out = text.data();
    // The loop variable is unsigned, as a plain char from 0x80 up could be negative and index
    // outside the table.
    for (unsigned char b : bytes) *out++ = QChar(unicode_[b]);
    return text;
}

bool TLogView::IsWordByte(char byte) const {
    const QChar ch(unicode_[static_cast<unsigned char>(byte)]);
    return ch.isLetterOrNumber() || ch == QLatin1Char('_');
}

QString TLogView::LineText(std::size_t line) const {
    return Decode(store_.Line(line));
}

QString TLogView::toPlainText() const {
    return Decode(store_.Text());
}

QString TLogView::SelectedText() const {
    return Decode(store_.Text(anchor_, caret_));
}

// Typing, pasting and deleting all come through here: the range between the two places, given in
// either order, is replaced by bytes, and the caret ends up where the store says, with nothing
// selected. Undo and Redo change the store through the history instead.
void TLogView::Replace(LogPos from, LogPos to, const std::string& bytes, bool typed) {
    from = store_.Clamp(from);
    to = store_.Clamp(to);
    if (to < from) std::swap(from, to);
    if (from == to && bytes.empty()) return;
    // The removed text and its lines' times are copied for the history only
    // when the history can keep them: a delete of the whole log must not
    // copy the whole log.
    const std::size_t lines =
        to.line - from.line + 1 +
        static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
    // The line count is tested first, as it needs no walk over the text. BytesUpTo gets a limit
    // one above kMaxBytes, so it can stop early and still return a size that fails the test.
    if (lines > LogHistory::kMaxBytes / LogHistory::kTimeBytes ||
        BytesUpTo(from, to, LogHistory::kMaxBytes + 1) + bytes.size() +
                lines * LogHistory::kTimeBytes >
            LogHistory::kMaxBytes) {
        // Older edits hold places in the text as it was before this change. As the change is not
        // recorded, they could no longer be undone correctly and are all dropped.
        history_.Clear();
        caret_ = anchor_ = store_.Replace(from, to, bytes);
    } else {
        // Filled before the store changes: the removed text, the caret and the anchor are gone
        // afterwards, and Undo needs them.
        LogHistory::Edit edit{from, store_.Text(from, to), bytes, caret_, anchor_, typed, {}, {},
                              0};
        edit.removedTimes.reserve(to.line - from.line + 1);
        for (std::size_t line = from.line; line <= to.line; ++line)
            edit.removedTimes.push_back(store_.Time(line));
        caret_ = anchor_ = store_.Replace(from, to, bytes);
        history_.Record(std::move(edit), store_);
    }
    CaretActive();
    Edited();
}

std::size_t TLogView::BytesUpTo(LogPos from, LogPos to, std::size_t limit) const {
    if (from.line == to.line) return to.column - from.column;
    // The rest of the first line, its break, and the part of the last line. From column 2 of a
    // 5-byte line to column 3 of the next: 3 + 1 + 3 = 7.
    std::size_t bytes = store_.Line(from.line).size() - from.column + 1 + to.column;
    for (std::size_t line = from.line + 1; line < to.line && bytes < limit; ++line) {
        bytes += store_.Line(line).size() + 1;
    }
    return std::min(bytes, limit);
}

void TLogView::Undo() {
    if (!history_.CanUndo()) return;
    const LogHistory::Edit& edit = history_.Undo(store_);
    // Caret and anchor go back to where they stood before the edit, so a selection that was typed
    // over is selected again. Redo leaves a bare caret instead.
    caret_ = store_.Clamp(edit.caret);
    anchor_ = store_.Clamp(edit.anchor);
    CaretActive();
    Edited();
}

void TLogView::Redo() {
    if (!history_.CanRedo()) return;
    caret_ = anchor_ = history_.Redo(store_);
    CaretActive();
    Edited();
}

void TLogView::Edited() {
    ++edits_;
    caretAtRowEnd_ = false;
    // Cleared before the view is adjusted below, as an edit can change a line's breaks and shift
    // the numbers of the lines after it.
    wrapped_.clear();
    goalX_ = -1;
    ClampTop();
    EnsureCaretVisible();
    update();
}

void TLogView::InsertText(const QString& text) {
    Replace(anchor_, caret_, ToCp1251(text));
}

void TLogView::Type(const QString& text) {
    Replace(anchor_, caret_, ToCp1251(text), true);
}

void TLogView::DeleteTo(LogPos pos) {
    // A selection takes the place of the range up to pos, so a delete key removes just what is
    // selected.
    if (HasSelection()) {
        DeleteSelection();
    } else {
        Replace(caret_, pos, {});
    }
}

void TLogView::DeleteSelection() {
    if (HasSelection()) Replace(anchor_, caret_, {});
}

void TLogView::SetCaret(LogPos pos, bool keepAnchor) {
    caret_ = store_.Clamp(pos);
    AfterMove(keepAnchor);
}

// The common end of caret moves. Without keepAnchor the selection collapses to the caret; without
// keepGoal the x kept for moving up and down is forgotten, so the next such move starts from the
// caret's own.
void TLogView::AfterMove(bool keepAnchor, bool keepGoal, bool atRowEnd) {
    caretAtRowEnd_ = atRowEnd;
    if (!keepAnchor) anchor_ = caret_;
    if (!keepGoal) goalX_ = -1;
    history_.Seal();
    CaretActive();
    EnsureCaretVisible();
    update();
}

// The view stays where it is: the operator keeps the reading place, also
// while the log is held.
void TLogView::SelectAll() {
    Select({}, store_.End());
}

void TLogView::Select(LogPos anchor, LogPos caret) {
    anchor_ = store_.Clamp(anchor);
    caret_ = store_.Clamp(caret);
    // Ends a mouse drag, whose next move could otherwise change the selection made here.
    dragging_ = false;
    caretAtRowEnd_ = false;
    goalX_ = -1;
    history_.Seal();
    CaretActive();
    update();
}

QString TLogView::ClipboardText() const {
    std::string utf8;
    // Anchor and caret may be in either order, as AppendLogUtf8 sorts them.
    AppendLogUtf8(utf8, store_, anchor_, caret_, showTimes_, timeFormat_);
    return QString::fromUtf8(utf8);
}

void TLogView::Copy() const {
    if (!HasSelection()) return;
    QApplication::clipboard()->setText(ClipboardText());
}

void TLogView::SetShowTimes(bool on) {
    if (on == showTimes_) return;
    showTimes_ = on;
    ++edits_;
    // The times take width from the text, so the lines wrap at other places than before.
    wrapped_.clear();
    ClampTop();
    EnsureCaretVisible();
    update();
}

void TLogView::Cut() {
    if (!HasSelection()) return;
    // Must come before the delete, which leaves no selection to copy.
    Copy();
    DeleteSelection();
}

void TLogView::Paste() {
    const QString text = QApplication::clipboard()->text();
    if (!text.isEmpty()) InsertText(text);
}

void TLogView::focusInEvent(QFocusEvent* e) {
    QFrame::focusInEvent(e);
    const int flash = QApplication::cursorFlashTime();
    caretOn_ = true;
    // The platform gives the time of a whole cycle, shown and hidden, so each phase lasts half:
    // 1000 ms gives a tick every 500. With zero or less the timer does not start and the caret
    // stays shown.
    if (flash > 0) blink_.start(flash / 2);
    update();
}

void TLogView::focusOutEvent(QFocusEvent* e) {
    QFrame::focusOutEvent(e);
    blink_.stop();
    update();
}

// ---- the caret's blinking ----------------------------------------------------

void TLogView::CaretActive() {
    caretActive_ = true;
    caretOn_ = true;
}

// The caret blinks at the platform's rate, and stays shown for a blink after
// it was moved or typed at, so that it never blinks while keys are typed.
void TLogView::BlinkTick() {
    // The first tick after activity only clears the flag, and the second hides the caret, so it
    // stays shown for between one and two ticks after the last key.
    if (caretActive_) {
        caretActive_ = false;
        if (caretOn_) return;
        caretOn_ = true;
    } else {
        caretOn_ = !caretOn_;
    }
    const QRect caret = CaretRect();
    // Only the caret's own rectangle is painted again; it is null while the caret is off screen.
    if (!caret.isNull()) update(caret);
}

}  // namespace brevikon
