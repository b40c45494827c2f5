// SPDX-License-Identifier: GPL-3.0-or-later
// The box's text: adding lines, editing, the clipboard, focus.
#include "ui/LogView.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>

#include "protocol/cp1251.h"
#include "ui/LogCommands.h"

namespace brevikon {

namespace {

// Text from the clipboard or the keyboard as Windows-1251 bytes: line breaks
// of any system become '\n', a character Windows-1251 lacks becomes '?'.
std::string ToCp1251(QString text) {
    // Pairs go first: were the lone '\r' replaced before them, "a\r\nb" would become "a\n\nb", one
    // break too many.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return Utf8ToCp1251(text.toStdString());
}

}  // namespace

TLogView::TLogView(QWidget* parent) : QFrame(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Without this Qt may merge quick key presses into one event carrying several characters.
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
    // Caret and anchor move together, so an append drops the selection.
    caret_ = anchor_ = store_.End();
    goalX_ = -1;
    follow_ = true;
    ScheduleFrame();
}

void TLogView::AppendLines(std::string_view lines) {
    if (lines.empty()) return;
    // The clock is read once, so the whole batch carries one time, and appendWatch_ gets the same
    // value as the store.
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

QString TLogView::Decode(std::string_view bytes) const {
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* out = text.data();
    // One byte gives exactly one QChar, so the uninitialized buffer is filled to its end. The
    // unsigned type matters: a byte above 127 in a signed char would index before the table.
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

void TLogView::Replace(LogPos from, LogPos to, const std::string& bytes) {
    // The ends may come unsorted, as callers pass anchor_ and caret_ and a backward selection puts
    // the anchor behind the caret. Both then collapse to the position the store returns.
    caret_ = anchor_ = store_.Replace(from, to, bytes);
    Edited();
}

void TLogView::Edited() {
    // Emptied whole after an edit, before the top and the caret are put right against the new
    // text.
    wrapped_.clear();
    goalX_ = -1;
    ClampTop();
    EnsureCaretVisible();
    update();
}

void TLogView::InsertText(const QString& text) {
    // With no selection both ends are equal and this is a plain insertion; otherwise the text
    // takes the selection's place.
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
    // The anchor must be kept here: AfterMove(false) would pull it to the caret and leave nothing
    // selected.
    AfterMove(true);
}

void TLogView::Copy() const {
    // Returning early leaves the clipboard's present content alone when nothing is selected.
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
    // Copying has to come first, since deleting collapses the selection and Copy would then find
    // none.
    Copy();
    DeleteSelection();
}

void TLogView::Paste() {
    const QString text = QApplication::clipboard()->text();
    // A clipboard without text yields an empty string, and inserting that would delete the
    // selection.
    if (!text.isEmpty()) InsertText(text);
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
