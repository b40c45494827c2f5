// SPDX-License-Identifier: GPL-3.0-or-later
// The command log box: a multi-line text box over a LogStore that lays out
// and paints only the rows on screen. Lines are wrapped at the box's width
// from a table of the 256 characters' widths, so a line costs time in
// proportion to its length once, and long lines keep their row breaks.
// Lines added at the end are painted at most once every kFrameMs.
#pragma once

#include <QElapsedTimer>
#include <QFont>
#include <QFrame>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "logstore/log_store.h"
#include "logview/LogHistory.h"
#include "logview/LogText.h"

class QMenu;
class QPainter;

namespace brevikon {

class TLogCommands;

class TLogView : public QFrame {
    Q_OBJECT

  public:
    explicit TLogView(QWidget* parent = nullptr);

    // Puts one Windows-1251 line after all text on a line of its own, with
    // the time it is logged at, moves the caret behind it and lets the view
    // follow it.
    void AppendLine(std::string_view cp1251);
    // AppendLine for each line of `lines`, each ended by '\n'.
    void AppendLines(std::string_view lines);
    // Empties the box, typed text included.
    void Clear();

    // What the box holds.
    const LogStore& Store() const { return store_; }
    std::size_t LineCount() const { return store_.LineCount(); }
    QString LineText(std::size_t line) const;
    QString toPlainText() const;

    // The caret, the other end of the selection, and what is selected.
    LogPos Caret() const { return caret_; }
    LogPos Anchor() const { return anchor_; }
    bool HasSelection() const { return caret_ != anchor_; }
    bool CaretAtEnd() const { return caret_ == store_.End(); }
    QString SelectedText() const;
    // The selection as Copy gives it: marked bytes as "[7F]" and "[98]",
    // and the times while they are shown.
    QString ClipboardText() const;
    void SetCaret(LogPos pos, bool keepAnchor = false);
    void SelectAll();
    void Copy() const;
    void Cut();
    void Paste();
    // Types `text` over the selection; characters Windows-1251 lacks become '?'.
    void InsertText(const QString& text);
    void DeleteSelection();
    // The operator's own edits, undone and redone in turn; lines added
    // meanwhile stay.
    void Undo();
    void Redo();
    bool CanUndo() const { return history_.CanUndo(); }
    bool CanRedo() const { return history_.CanRedo(); }

    // Hold: added lines are stored in order while the caret, the selection
    // and the view stay where they are. Releasing it moves the caret behind
    // the last line, and the view follows again.
    void SetHold(bool hold);
    bool Held() const { return held_; }
    // Hold, taken by Find for the match it selected, so that lines still
    // coming in do not carry the view away from it; the notice says so.
    void HoldAtMatch();
    bool HeldAtMatch() const { return held_ && heldAtMatch_; }
    // Lines added since the hold began.
    std::size_t HeldLines() const { return heldLines_; }
    // The notice that says so, in the box's coordinates; empty when not held.
    QRect HoldNoticeRect() const;
    QString HoldNotice() const;
    // A notice of the window's own in the top right corner (a frame being
    // sent); empty: none.
    void SetNotice(const QString& notice);
    QString Notice() const { return windowNotice_; }
    QRect NoticeRect() const;

    // Whether the blinking caret is in its shown phase.
    bool CaretShown() const { return caretOn_; }

    // Geometry, in the box's coordinates: the area text is drawn in, the
    // caret, a place of the text (empty when off screen); the number of
    // display rows of a line; the first line and row shown.
    QRect TextArea() const;
    QRect CaretRect() const;
    QRect PosRect(LogPos pos) const;
    int RowCount(std::size_t line) const;
    std::size_t TopLine() const;
    int TopRow() const;
    // The place under a point of the box.
    LogPos PosAt(QPoint point) const;

    // The commands of the context menu beyond a memo's (find, times, save,
    // the session file).
    TLogCommands* Commands() const { return commands_; }
    // Each logged line's local time in front of it, dimmer than the text.
    void SetShowTimes(bool on);
    bool ShowTimes() const { return showTimes_; }
    // Called with the lines each append adds (each ended by '\n', or one
    // line) and their time, before they are painted.
    using AppendWatch = std::function<void(std::string_view lines, std::int64_t time)>;
    void SetAppendWatch(AppendWatch watch) { appendWatch_ = std::move(watch); }
    // Where the box's tools report a failure the operator must see (a save
    // or the session file that failed). The window hands its error box
    // here; without one a plain critical message box is shown.
    using ErrorReport = std::function<void(const QString& message)>;
    void SetErrorReport(ErrorReport report) { errorReport_ = std::move(report); }
    void ReportError(const QString& message);

    // Paints so far: one a frame at most while lines pour in.
    long long Paints() const { return paints_; }

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    // The least time between two paints of added lines: a line after a
    // quiet spell is painted at once, a stream of lines this often. Faster
    // than the eye follows a scrolling log, and seldom enough that showing a
    // board that talks without pause costs little: each paint (and its
    // flush to the screen) costs far more than the lines it shows.
    static constexpr int kFrameMs = 40;
    // How often a drag held past the top or the bottom scrolls.
    static constexpr int kAutoScrollMs = 50;

  signals:
    void HoldChanged(bool held);

  protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

  private:
    // The entries of the context menu, in order.
    void FillContextMenu(QMenu& menu);
    // Scroll Lock anywhere in the box's window holds the log.
    void WatchWindowKeys();
    bool InOwnWindow(const QWidget* widget) const;
    // Windows-1251 bytes as text.
    QString Decode(std::string_view bytes) const;
    // Letters, digits and '_' make words.
    bool IsWordByte(char byte) const;

    // The rows of one line: the offset at which each row starts.
    using Breaks = std::vector<std::uint32_t>;
    struct RowPos {
        std::size_t line;
        int row;
    };

    void UpdateMetrics();
    const Breaks& BreaksOf(std::size_t line) const;
    void Wrap(std::string_view bytes, Breaks& breaks) const;
    RowPos RowOf(LogPos pos) const;
    double Advance(std::string_view bytes) const;
    std::size_t ColumnAtX(std::size_t line, int row, double x) const;
    int VisibleRows() const;
    bool StepUp(RowPos& at) const;
    bool StepDown(RowPos& at) const;
    void ClampTop();
    void EnsureCaretVisible();
    void ScrollBy(int rows);
    void ApplyFollow();
    void Edited();
    void AfterMove(bool keepAnchor, bool keepGoal = false, bool atRowEnd = false);
    // The caret's display row: a caret at a row break is shown at the start
    // of the row it begins, unless End put it at the end of the row before.
    RowPos CaretRow() const;
    QRect RowRect(LogPos pos, RowPos row) const;
    void MoveVertically(int rows, bool keepAnchor);
    LogPos WordLeft(LogPos pos) const;
    LogPos WordRight(LogPos pos) const;
    void ScheduleFrame();
    // The hold notice alone, as often as lines are painted.
    void ScheduleNotice();
    void Added(LogPos end, std::size_t lines);
    void DeleteTo(LogPos pos);
    // Text typed at the keyboard: runs of it are undone in one go.
    void Type(const QString& text);
    // The caret was moved or typed at: it shows solid for a while.
    void CaretActive();
    void BlinkTick();
    void AutoScrollTick();
    void DragTo(QPoint point);
    void CaretToDragPoint();
    void SelectLine(LogPos at);
    // Selects from `anchor` to `caret` and leaves the view where it is.
    void Select(LogPos anchor, LogPos caret);
    // Text to draw in one go: glyphs where the font has them all, else rows
    // for the toolkit's text drawing, and the marks of 0x7F and 0x98.
    struct GlyphRun {
        QList<quint32> glyphs;
        QList<QPointF> positions;
        std::vector<std::pair<QPointF, std::string_view>> texts;
        std::vector<std::pair<QPointF, unsigned char>> marks;
    };
    void AddRow(GlyphRun& run, QPointF origin, std::string_view bytes) const;
    void DrawRun(QPainter& painter, GlyphRun& run) const;
    void PaintHoldNotice(QPainter& painter);
    void PaintNotice(QPainter& painter, const QRect& box, const QString& text);
    void NotePainted();
    bool PaintAdded();
    void Replace(LogPos from, LogPos to, const std::string& bytes, bool typed = false);
    // The bytes between two places (from <= to), or `limit` when more.
    std::size_t BytesUpTo(LogPos from, LogPos to, std::size_t limit) const;

    LogStore store_;
    LogPos caret_;
    LogPos anchor_;
    double goalX_ = -1;  // the x that up and down keep; -1: the caret's
    bool caretAtRowEnd_ = false;
    std::size_t topLine_ = 0;
    int topRow_ = 0;
    bool follow_ = false;  // lines were added: show the caret when next painted

    QFont font_;      // the box's font without kerning, so widths add up
    QFont markFont_;  // the digits in the marks of 0x7F and 0x98
    QFont timeFont_;  // the times shown before the lines
    QRawFont rawFont_;
    std::array<quint32, 256> glyph_{};  // 0: not in the font
    std::array<double, 256> advance_{};
    int rowHeight_ = 1;
    int ascent_ = 0;
    mutable int wrapWidth_ = 0;
    std::array<char16_t, 256> unicode_{};
    // Row breaks of long lines, kept until the text or the width changes.
    mutable std::unordered_map<std::size_t, Breaks> wrapped_;
    mutable Breaks scratch_;
    GlyphRun text_;  // kept between paints for their capacity
    GlyphRun selected_;

    LogHistory history_;
    bool held_ = false;
    bool heldAtMatch_ = false;
    std::size_t heldLines_ = 0;
    QString windowNotice_;

    bool dragging_ = false;
    QPoint dragPoint_;                // where the mouse is while dragging
    QTimer autoScroll_;               // a drag held past the top or the bottom
    QElapsedTimer sinceDoubleClick_;  // a third click soon after selects the line
    QPoint doubleClickAt_;
    QTimer blink_;
    bool caretOn_ = true;
    bool caretActive_ = false;  // moved or typed at since the last blink
    QTimer notice_;
    int wheelRest_ = 0;
    QTimer frame_;
    bool paintPending_ = false;  // the frame timer has asked for a paint
    QElapsedTimer sincePaint_;
    long long paints_ = 0;
    // Changes other than added lines: the text edited, emptied or laid out
    // anew.
    unsigned long long edits_ = 0;
    // What the last whole paint showed.
    struct Painted {
        bool valid = false;
        std::size_t topLine = 0;
        int topRow = 0;
        LogPos end;
        bool atEnd = false;  // the caret behind the last line, nothing selected
        unsigned long long edits = 0;
    } painted_;

    bool showTimes_ = false;
    int timeWidth_ = 0;  // of a time and its blank
    mutable TTimeFormat timeFormat_;
    AppendWatch appendWatch_;
    ErrorReport errorReport_;
    TLogCommands* commands_;
};

}  // namespace brevikon
