// SPDX-License-Identifier: GPL-3.0-or-later
// The command log's find dialog: a small window beside the log (not modal)
// with the text, "Match case" and the direction. Enter and F3 find the next
// match, Shift+F3 the one before; the search goes round the ends of the
// log. It searches the log's store in steps between turns of the event
// loop, so the window keeps answering while a big log is searched.
// It first opens beside the main window where the screen has room, else
// where it covers the least of the log; once the operator moves it, it
// opens where they put it (also in later runs). It moves off a match it
// would cover.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

#include "logstore/log_search.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace brevikon {

class TLogView;

class TLogFindDialog : public QDialog {
    Q_OBJECT

  public:
    explicit TLogFindDialog(TLogView* view);
    ~TLogFindDialog() override;

    // Shows the dialog with the text box ready, holding the log's selection
    // when it is a part of one line.
    void Open();
    // Finds the next match in the given direction, or in the dialog's.
    void FindNext(std::optional<bool> forward = std::nullopt);
    bool Searching() const { return search_ != nullptr; }

    QLineEdit* TextBox() const { return text_; }
    QCheckBox* MatchCaseBox() const { return matchCase_; }
    QRadioButton* UpButton() const { return up_; }
    QRadioButton* DownButton() const { return down_; }
    // What the last search came to: empty while it runs, or after a match
    // found without going round an end.
    QString Status() const;

    // Bytes searched between two turns of the event loop.
    static constexpr std::size_t kStepBytes = std::size_t{8} << 20;

    // The window system's own moves after showing or placing the dialog are
    // over: a move from now on is the operator's.
    bool Settled() const { return settled_.isValid() && settled_.elapsed() >= kSettleMs; }

    // The selected match on the screen, in global coordinates; empty when
    // nothing is selected or it is out of view.
    QRect MatchRect() const;

  signals:
    // A search has ended, found or not.
    void Finished(bool found);

  protected:
    void moveEvent(QMoveEvent* e) override;
    void showEvent(QShowEvent* e) override;

  private:
    void Step();
    // Where the dialog goes when it opens.
    void Place();
    // Moves the dialog off the selected match when it covers it.
    void KeepOffMatch();
    // The best of `places` (top-left corners, moved into the screen): off
    // `avoid`, covering the least of the log, then of the main window.
    QPoint Best(const std::vector<QPoint>& places, const QRect& avoid) const;
    // Places beside the main window: right, left, below and above it.
    std::vector<QPoint> BesideWindow() const;
    QRect Screen() const;
    void MoveTo(QPoint place);
    static bool OnAScreen(const QRect& frame);
    // How long after showing or placing the dialog the window system's own
    // moves may still come.
    static constexpr int kSettleMs = 500;

    TLogView* view_;
    QLineEdit* text_;
    QCheckBox* matchCase_;
    QRadioButton* up_;
    QRadioButton* down_;
    QLabel* status_;
    std::unique_ptr<LogSearch> search_;
    QString searched_;
    QTimer steps_;
    std::optional<QPoint> kept_;  // where the operator put it
    QPoint placed_;               // where it was last moved to
    bool placing_ = false;
    QElapsedTimer settled_;  // since the dialog was last shown or placed
};

}  // namespace brevikon
