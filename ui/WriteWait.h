// SPDX-License-Identifier: GPL-3.0-or-later
// A write that waits without freezing the window. The frame goes out on a
// thread of its own while the GUI thread keeps its event loop turning: the
// window repaints, and after a moment says that a frame is being sent. The
// operator's input to the window (keys, clicks, the wheel) is held while the
// write and the handler that started it run, then handed on in the order it
// came, so frames still go out one at a time, in the order of their buttons.
// Keys held after an event that opens a window of its own (the find window,
// a modal dialog) go to that window, as they would have had the event been
// handled at once; a click for the window beneath a modal dialog waits until
// the dialog has gone. Once the window has closed, nothing held acts.
// A request to close the window (its close box, Alt+F4, a signal, Windows'
// WM_CLOSE or the end of the session) ends the write at once, says on
// standard error how much of the frame the device took, and the window
// closes as it would otherwise; nothing goes out after that.
//
// Nothing else touches the port while the write runs: the port's event
// watch rests until the write has ended, and reception takes in what came
// meanwhile.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include "link/serial_port.h"

class QEvent;
class QWidget;

namespace brevikon {

class TPortNotifier;

class TWriteWait : public QObject {
    Q_OBJECT

  public:
    TWriteWait(QWidget* window, TComPort& port, TPortNotifier& portEvents);
    ~TWriteWait() override;

    // Writes `wire` as TComPort::WriteStr does and returns what it returns;
    // its failure is thrown here. After a close request nothing is written
    // and 0 is returned.
    int Write(const std::string& wire);

    // Every handler of the window runs between these two: input held during
    // a write is handed on only once the outermost handler has ended (after
    // its error box, if any).
    void HandlerStarted() { ++depth_; }
    void HandlerEnded();

    bool Writing() const { return writing_; }
    // A close request came during a write; the window is closing.
    bool CloseRequested() const { return closeRequested_; }
    // When the last write gave the port back (its thread's end), which can
    // come well before the window's loop sees it: a close request hides the
    // window first, and a window system may take its time over that.
    std::chrono::steady_clock::time_point LastWriteEnded() const { return lastEnded_; }
    // Input events held, not yet handed on.
    std::size_t Held() const { return held_.size(); }
    // How long a write runs before the window says it is sending.
    static constexpr int kSignDelayMs = 150;

  signals:
    // A write has started (the first turn of its wait).
    void Started(qsizetype bytes);
    // The window's sign that a frame is being sent: shown after
    // kSignDelayMs, hidden when the write ends.
    void Sending(bool shown, qsizetype bytes);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

  private:
    struct HeldEvent {
        std::unique_ptr<QEvent> event;
        QPointer<QObject> target;  // mouse and wheel: the widget it was for
        bool keyboard;             // delivered to the focus at its turn
    };
    void Hold(bool on);
    void ReplayNext();
    void PostReplay();
    bool ForTheWindow(QObject* watched) const;
    bool TriggerShortcut(QWidget* focus, QEvent* event) const;
    void GiveFocus(QWidget* target, QEvent* event) const;

    QWidget* window_;
    TComPort& port_;
    TPortNotifier& portEvents_;
    int depth_ = 0;
    bool writing_ = false;
    bool holding_ = false;
    bool filterOn_ = false;
    bool replayPosted_ = false;
    int replaying_ = 0;  // a held event is being handed on
    QPointer<QWidget> keysTo_;  // a window a handed-on event opened
    bool closeRequested_ = false;
    std::atomic<bool> workerDone_{false};  // the write's thread is done with the port
    std::chrono::steady_clock::time_point lastEnded_{};  // set by that thread, read after its join
    std::deque<HeldEvent> held_;
    QTimer sign_;
    qsizetype bytes_ = 0;
};

}  // namespace brevikon
