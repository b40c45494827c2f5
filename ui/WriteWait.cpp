// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/WriteWait.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QAction>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <atomic>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <thread>

#include "ui/PortNotifier.h"

namespace brevikon {

namespace {

// Hands on the next held input event.
const QEvent::Type kReplay = static_cast<QEvent::Type>(QEvent::registerEventType());
// The write has ended.
const QEvent::Type kWake = static_cast<QEvent::Type>(QEvent::registerEventType());

// The operator's input to a control, as opposed to what the window does by
// itself (paints, timers, the pointer merely passing over a control).
bool IsInput(const QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        case QEvent::MouseMove:
            // A drag (a held press moving) is input; a hover is not.
            return static_cast<const QMouseEvent*>(event)->buttons() != Qt::NoButton;
        default:
            return false;
    }
}

bool IsKeyboard(const QEvent* event) {
    const QEvent::Type t = event->type();
    return t == QEvent::KeyPress || t == QEvent::KeyRelease || t == QEvent::InputMethod;
}

}  // namespace

TWriteWait::TWriteWait(QWidget* window, TComPort& port, TPortNotifier& portEvents)
    : window_(window), port_(port), portEvents_(portEvents) {
    sign_.setSingleShot(true);
    sign_.setInterval(kSignDelayMs);
    connect(&sign_, &QTimer::timeout, this, [this] { emit Sending(true, bytes_); });
}

TWriteWait::~TWriteWait() {
    if (filterOn_) qApp->removeEventFilter(this);
}

void TWriteWait::Hold(bool on) {
    holding_ = on;
    if (on && !filterOn_) {
        qApp->installEventFilter(this);
        filterOn_ = true;
    } else if (!on && held_.empty() && filterOn_) {
        qApp->removeEventFilter(this);
        filterOn_ = false;
    }
}

int TWriteWait::Write(const std::string& wire) {
    if (closeRequested_) return 0;
    // One write at a time: the port is not to be shared between two threads.
    if (writing_) throw std::logic_error("a frame is being sent already");
    Hold(true);
    writing_ = true;
    bytes_ = static_cast<qsizetype>(wire.size());
    portEvents_.Rest(true);
    workerDone_.store(false);

    struct Outcome {
        std::atomic<bool> done{false};
        int taken = 0;
        std::exception_ptr error;
    } outcome;
    std::thread worker([this, &wire, &outcome] {
        try {
            outcome.taken = port_.WriteStr(wire);
        } catch (const EComPort& e) {
            // What had left before the failure still counts.
            outcome.taken = static_cast<int>(e.Sent());
            outcome.error = std::current_exception();
        } catch (...) {
            outcome.error = std::current_exception();
        }
        lastEnded_ = std::chrono::steady_clock::now();
        workerDone_.store(true);
        outcome.done.store(true);
        // Wakes the loop below; the window outlives the write.
        QCoreApplication::postEvent(this, new QEvent(kWake));
    });
    sign_.start();
    QMetaObject::invokeMethod(
        this, [this, bytes = bytes_] { emit Started(bytes); }, Qt::QueuedConnection);
    // Turned by hand rather than by a nested QEventLoop, which would return
    // at once once the application has been told to quit.
    while (!outcome.done.load()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    worker.join();

    const bool shown = !sign_.isActive();
    sign_.stop();
    writing_ = false;
    if (shown) emit Sending(false, bytes_);
    if (!closeRequested_) portEvents_.Rest(false);
    if (closeRequested_) {
        std::fprintf(stderr,
                     "brevikon: %s: the window was closed during a write; the board took %d of "
                     "%lld bytes\n",
                     port_.Port().c_str(), outcome.taken,
                     static_cast<long long>(wire.size()));
        std::fflush(stderr);
    }
    // Written outside any handler (a direct call): the input held meanwhile
    // is handed on now.
    if (depth_ == 0) {
        ++depth_;
        HandlerEnded();
    }
    if (outcome.error && !closeRequested_) std::rethrow_exception(outcome.error);
    return outcome.taken;
}

void TWriteWait::HandlerEnded() {
    if (depth_ > 0) --depth_;
    if (depth_ > 0 || writing_) return;
    if (closeRequested_) {
        held_.clear();
        Hold(false);
        return;
    }
    if (!holding_) return;
    holding_ = false;
    if (held_.empty()) {
        Hold(false);
    } else {
        PostReplay();
    }
}

void TWriteWait::PostReplay() {
    if (replayPosted_) return;
    replayPosted_ = true;
    QCoreApplication::postEvent(this, new QEvent(kReplay));
}

bool TWriteWait::event(QEvent* event) {
    if (event->type() == kWake) {
        // The port is free again: reception goes on at once, also while a
        // handler the write sits under still runs.
        if (writing_ && workerDone_.load() && !closeRequested_) portEvents_.Rest(false);
        return true;
    }
    if (event->type() != kReplay) return QObject::event(event);
    replayPosted_ = false;
    ReplayNext();
    return true;
}

void TWriteWait::ReplayNext() {
    if (holding_) return;  // a handed-on click started another write
    // The window closed meanwhile (a signal, the close box once the error
    // box had gone): what was held goes with it, and nothing of it acts.
    if (closeRequested_ || !window_->isVisible()) {
        held_.clear();
        Hold(false);
        return;
    }
    if (held_.empty()) {
        keysTo_.clear();
        Hold(false);
        return;
    }
    // A dialog that a handed-on event opened is up: the keys after it are
    // its own, as they would have been had that event been handled at once;
    // a click for the window beneath waits until the dialog has gone.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == window_) modal = nullptr;
    if (modal != nullptr && !held_.front().keyboard) return;
    HeldEvent next = std::move(held_.front());
    held_.pop_front();
    // Keys go where the focus is now: a click handed on before them may
    // have moved it, as it would have had the click been handled at once.
    QObject* target = next.target;
    QWidget* opened = modal != nullptr ? modal : keysTo_.data();
    if (opened != nullptr && !opened->isVisible()) opened = nullptr;
    if (!next.keyboard) keysTo_.clear();  // a click says where the keys go now
    if (next.keyboard && opened != nullptr) {
        target = opened->focusWidget() != nullptr ? opened->focusWidget() : opened;
    } else if (next.keyboard) {
        QWidget* focus = QApplication::focusWidget();
        target = focus != nullptr && focus->window() == window_ ? focus : window_->focusWidget();
        if (target == nullptr) target = window_;
    }
    if (!next.keyboard && target != nullptr) GiveFocus(static_cast<QWidget*>(target), next.event.get());
    ++replaying_;
    if (target != nullptr && !TriggerShortcut(static_cast<QWidget*>(target), next.event.get()))
        QCoreApplication::sendEvent(target, next.event.get());
    --replaying_;
    if (!holding_) {
        if (held_.empty()) {
            Hold(false);
        } else {
            PostReplay();
        }
    }
}

// A press or the wheel moves the focus as it would have had it come from
// the window system: the window system's own events do that on their way,
// an event handed on does not, and the keys after it would go astray.
void TWriteWait::GiveFocus(QWidget* target, QEvent* event) const {
    Qt::FocusPolicy wanted;
    QPointF at;
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            wanted = Qt::ClickFocus;
            at = static_cast<QMouseEvent*>(event)->position();
            break;
        case QEvent::Wheel:
            wanted = Qt::WheelFocus;
            at = static_cast<QWheelEvent*>(event)->position();
            break;
        default:
            return;
    }
    QPoint local = at.toPoint();
    for (QWidget* w = target; w != nullptr; w = w->parentWidget()) {
        QWidget* taker = w->focusProxy() != nullptr ? w->focusProxy() : w;
        if (w->isEnabled() && w->rect().contains(local) && (taker->focusPolicy() & wanted) == wanted) {
            w->setFocus(Qt::MouseFocusReason);
            return;
        }
        if (w->isWindow()) return;
        local += w->pos();
    }
}

// A held key press that is the shortcut of an action of the focus or one of
// the controls around it (the log box's menu): the action, as the key
// would have triggered it.
bool TWriteWait::TriggerShortcut(QWidget* focus, QEvent* event) const {
    if (event->type() != QEvent::KeyPress || !focus->isWidgetType()) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == 0 || key->key() == Qt::Key_unknown) return false;
    const QKeySequence pressed(key->keyCombination());
    for (QWidget* w = focus; w != nullptr; w = w->parentWidget()) {
        for (QAction* action : w->actions()) {
            if (!action->isEnabled() || !action->shortcuts().contains(pressed)) continue;
            if (action->shortcutContext() == Qt::WidgetShortcut && w != focus) continue;
            action->trigger();
            return true;
        }
        if (w == window_) break;
    }
    return false;
}

bool TWriteWait::ForTheWindow(QObject* watched) const {
    return watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == window_;
}

bool TWriteWait::eventFilter(QObject* watched, QEvent* event) {
    // The application told to quit (the end of a Windows session, the last
    // window closed by other means): the write must not hold it up.
    if (event->type() == QEvent::Quit && watched == qApp && writing_ && !closeRequested_) {
        closeRequested_ = true;
        TComPort::Interrupt();
        held_.clear();
        return false;
    }
    if (event->type() == QEvent::Close && watched == window_ && writing_) {
        // The write ends at once; the window closes as it would otherwise,
        // and what was held goes with it.
        if (!closeRequested_) {
            closeRequested_ = true;
            TComPort::Interrupt();
        }
        held_.clear();
        return false;
    }
    if (replaying_ > 0 && event->type() == QEvent::Show && watched->isWidgetType() &&
        watched != window_ && !held_.empty()) {
        auto* shown = static_cast<QWidget*>(watched);
        const Qt::WindowType type = shown->windowType();
        if (shown->isWindow() && (type == Qt::Dialog || type == Qt::Window || type == Qt::Tool)) {
            // A handed-on event opens a window of its own (the find
            // window, a modal dialog): the keys held after it are that
            // window's, and for a modal one they go on inside its loop.
            keysTo_ = shown;
            if (shown->isModal()) PostReplay();
        }
        return false;
    }
    if (holding_ && event->type() == QEvent::ShortcutOverride && ForTheWindow(watched)) {
        // Taken as the control's own key, so no shortcut acts now (a save
        // dialog opening in the middle of a write); the key press that
        // follows is held, and its shortcut acts when it is handed on.
        event->accept();
        return true;
    }
    if (!holding_ || !IsInput(event) || !ForTheWindow(watched)) return false;
    if (closeRequested_) return true;  // the window is closing
    held_.push_back(HeldEvent{std::unique_ptr<QEvent>(event->clone()), QPointer<QObject>(watched),
                              IsKeyboard(event)});
    return true;
}

}  // namespace brevikon
