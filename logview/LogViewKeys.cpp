// SPDX-License-Identifier: GPL-3.0-or-later
// The box's keys: caret movement, selection, editing and the input method.
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <algorithm>
#include <cstdlib>

#include "logview/LogView.h"
#include "logview/ScrollLock.h"

namespace brevikon {

namespace {

// Ctrl+Y and Ctrl+Shift+Z both redo, whatever the platform's own binding.
bool IsRedoKey(QKeyEvent* e) {
    // Keys on the number pad carry a modifier of their own, so it is dropped before the exact
    // comparisons below.
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    return e->matches(QKeySequence::Redo) ||
           (e->key() == Qt::Key_Y && mods == Qt::ControlModifier) ||
           (e->key() == Qt::Key_Z && mods == (Qt::ControlModifier | Qt::ShiftModifier));
}

// Key presses the box takes for itself before any shortcut sees them.
bool IsEditingKey(QKeyEvent* e) {
    static const QKeySequence::StandardKey keys[] = {
        QKeySequence::Copy,
        QKeySequence::Cut,
        QKeySequence::Paste,
        QKeySequence::SelectAll,
        QKeySequence::Delete,
        QKeySequence::DeleteStartOfWord,
        QKeySequence::DeleteEndOfWord,
        QKeySequence::Undo,
        QKeySequence::Redo,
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
    // Any binding the platform gives these actions counts, so the table needs no key codes.
    for (QKeySequence::StandardKey key : keys) {
        if (e->matches(key)) return true;
    }
    if (IsRedoKey(e)) return true;
    // Shift and the number pad still leave a key as typing. Ctrl, Alt or another modifier not
    // matched above leaves the key to the shortcuts.
    const Qt::KeyboardModifiers mods = e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    if (mods != Qt::NoModifier) return false;
    return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter ||
           e->key() == Qt::Key_Backspace || (!e->text().isEmpty() && e->text().at(0).isPrint());
}

}  // namespace

bool TLogView::event(QEvent* e) {
    // Qt sends this event before it looks for a shortcut. Accepting it makes the same key arrive
    // as an ordinary press in keyPressEvent, so a window shortcut on, say, Delete or a plain
    // letter does not fire while the box has the focus.
    if (e->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (IsEditingKey(key)) {
            key->accept();
            return true;
        }
    }
    return QFrame::event(e);
}

// Skips the non-word bytes before the caret, then the word before them. In "ab  cd", with letters
// as word bytes and blanks not, column 4 goes to 2 and then to 0. Column 0 leads to the end of the
// line above, and the log's first position stays where it is.
LogPos TLogView::WordLeft(LogPos pos) const {
    if (pos.column == 0)
        return pos.line == 0 ? pos : LogPos{pos.line - 1, store_.Line(pos.line - 1).size()};
    const std::string_view bytes = store_.Line(pos.line);
    std::size_t i = pos.column;
    while (i > 0 && !IsWordByte(bytes[i - 1])) --i;
    while (i > 0 && IsWordByte(bytes[i - 1])) --i;
    return {pos.line, i};
}

// The mirror of WordLeft, but it skips the word first and the gap after it, so it stops at the
// next word's start: in "ab  cd" column 0 goes to 2 and then to 4. The end of a line leads to the
// next line's start, and the end of the last line stays.
LogPos TLogView::WordRight(LogPos pos) const {
    const std::string_view bytes = store_.Line(pos.line);
    if (pos.column >= bytes.size()) {
        return pos.line + 1 < store_.LineCount() ? LogPos{pos.line + 1, 0} : pos;
    }
    std::size_t i = pos.column;
    while (i < bytes.size() && IsWordByte(bytes[i])) ++i;
    while (i < bytes.size() && !IsWordByte(bytes[i])) ++i;
    return {pos.line, i};
}

// Moves by display rows, not lines. `rows` must not be 0: no step would be made and the caret
// would jump to the log's end.
void TLogView::MoveVertically(int rows, bool keepAnchor) {
    ApplyFollow();
    RowPos at = CaretRow();
    // A goal that is already set is used as it stands, so a run of moves through short rows comes
    // back to the first x. It is measured from the start of the row where the caret is shown,
    // which at a row break may be the earlier row.
    if (goalX_ < 0) {
        const std::size_t start = BreaksOf(caret_.line)[static_cast<std::size_t>(at.row)];
        goalX_ = Advance(store_.Line(caret_.line).substr(start, caret_.column - start));
    }
    bool moved = false;
    for (int i = 0; i < std::abs(rows); ++i) {
        // Running out of rows midway still counts as a move: five rows up from the third row makes
        // two steps and lands on the first. Only a move that cannot make a single step goes on to
        // the very start or end of the log.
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

// The first branch that matches wins, so the order matters: bound keys come before the test for
// plain text at the end. ApplyFollow runs first because the page keys scroll from the top row,
// which it may still have to bring up to date.
void TLogView::keyPressEvent(QKeyEvent* e) {
    ApplyFollow();
    const LogPos end = store_.End();
    auto move = [&](LogPos to, bool select) {
        caret_ = store_.Clamp(to);
        AfterMove(select);
    };
    // The line break counts as one step, so Delete at a line's end reaches the start of the next
    // line. At the log's end the position comes back unchanged.
    auto next = [&](LogPos p) {
        if (p.column < store_.Line(p.line).size()) return LogPos{p.line, p.column + 1};
        return p.line + 1 < store_.LineCount() ? LogPos{p.line + 1, 0} : p;
    };
    // Backspace in column 0 gets the end of the line above from this, and so takes out the line
    // break.
    auto previous = [&](LogPos p) {
        if (p.column > 0) return LogPos{p.line, p.column - 1};
        return p.line > 0 ? LogPos{p.line - 1, store_.Line(p.line - 1).size()} : p;
    };
    // One row less than fits, so that a row of the old page stays in view: 20 rows give 19. A box
    // of one row still moves by 1.
    const int page = std::max(1, VisibleRows() - 1);

    // Home and End keep to the display row, as in a word-wrapped memo. End on
    // a wrapped row puts the caret at the next row's start, shown at the end
    // of this row.
    auto rowStart = [&](bool select) {
        // CaretRow, not RowOf, so that Home after End on a wrapped row returns to that same row.
        // With breaks at 0, 40 and 80, End from column 50 goes to 80, and Home from there to 40.
        const RowPos at = CaretRow();
        caret_ = {caret_.line, BreaksOf(caret_.line)[static_cast<std::size_t>(at.row)]};
        AfterMove(select);
    };
    auto rowEnd = [&](bool select) {
        const RowPos at = CaretRow();
        // Short lines share one buffer for their breaks, which the next BreaksOf call overwrites.
        // Do not keep this reference across a call for another line.
        const Breaks& breaks = BreaksOf(caret_.line);
        const auto next = static_cast<std::size_t>(at.row) + 1;
        const bool wrapped = next < breaks.size();
        caret_ = {caret_.line, wrapped ? breaks[next] : store_.Line(caret_.line).size()};
        AfterMove(select, false, wrapped);
    };

    if (e->key() == Qt::Key_ScrollLock) {
        SetHold(HoldAfterScrollLock(held_));
    } else if (e->matches(QKeySequence::Undo)) {
        Undo();
    } else if (IsRedoKey(e)) {
        Redo();
    } else if (e->matches(QKeySequence::DeleteStartOfWord)) {
        DeleteTo(WordLeft(caret_));
    } else if (e->matches(QKeySequence::DeleteEndOfWord)) {
        DeleteTo(WordRight(caret_));
    } else if (e->matches(QKeySequence::SelectAll)) {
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
        // A plain arrow with a selection only drops it, going to the end that lies in the arrow's
        // direction, whichever of anchor and caret that is. With anchor 2 and caret 5 in one line,
        // Right gives 5 and Left gives 2.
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
        // The view and the caret move by the same number of rows, so a caret in view keeps its
        // height in the box until one of them meets an end of the log.
        ScrollBy(page);
        MoveVertically(page, e->matches(QKeySequence::SelectNextPage));
    } else if (e->matches(QKeySequence::MoveToPreviousPage) ||
               e->matches(QKeySequence::SelectPreviousPage)) {
        ScrollBy(-page);
        MoveVertically(-page, e->matches(QKeySequence::SelectPreviousPage));
    } else if (e->matches(QKeySequence::MoveToStartOfLine)) {
        rowStart(false);
    } else if (e->matches(QKeySequence::SelectStartOfLine)) {
        rowStart(true);
    } else if (e->matches(QKeySequence::MoveToEndOfLine)) {
        rowEnd(false);
    } else if (e->matches(QKeySequence::SelectEndOfLine)) {
        rowEnd(true);
    } else if (e->matches(QKeySequence::MoveToStartOfDocument)) {
        move({}, false);
    } else if (e->matches(QKeySequence::SelectStartOfDocument)) {
        move({}, true);
    } else if (e->matches(QKeySequence::MoveToEndOfDocument)) {
        // Ctrl+End ends a hold too: the caret goes behind the last line.
        SetHold(false);
        // The end is read again here instead of using `end`, which was taken before SetHold ran.
        move(store_.End(), false);
    } else if (e->matches(QKeySequence::SelectEndOfDocument)) {
        // Extending the selection to the end leaves a hold as it is.
        move(end, true);
    } else if (e->matches(QKeySequence::Delete)) {
        DeleteTo(next(caret_));
    } else if (e->key() == Qt::Key_Backspace &&
               !(e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) {
        DeleteTo(previous(caret_));
    } else if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
               !(e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) {
        Replace(anchor_, caret_, "\n", true);
    } else if (!e->text().isEmpty() && e->text().at(0).isPrint() &&
               !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        // Shift is let through, as the text already shows its effect.
        Type(e->text());
    } else {
        // An ignored key goes on to the parent widget.
        e->ignore();
        return;
    }
    e->accept();
}

void TLogView::inputMethodEvent(QInputMethodEvent* e) {
    // Text still being composed changes nothing in the log; it is typed once the input method
    // commits it.
    if (!e->commitString().isEmpty() || e->replacementLength() > 0) {
        ApplyFollow();
        Type(e->commitString());
    }
    e->accept();
}

// Positions are columns in the caret's line, since that line alone is given as the surrounding
// text. This relies on LineText giving one character per byte.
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
            // An anchor in another line has no place in that text, so it is reported at the caret,
            // as if nothing were selected.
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

}  // namespace brevikon
