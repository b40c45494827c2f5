// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include <QTimer>
#include <QWinEventNotifier>

#include "ui/PortWatch.h"

namespace brevikon {

namespace {

// The port's comm event, armed anew each time the watch is enabled, so the
// loop sleeps until the driver reports data. A driver that cannot wait for
// events (wine on a pseudo-terminal) has its input queue looked at every
// kQueuePollMs instead, the same fallback the port's own wait uses.
class TCommEventWatch final : public TPortWatch {
  public:
    TCommEventWatch(TComPort& port, QObject* parent) : TPortWatch(parent), port_(port) {
        connect(&notifier_, &QWinEventNotifier::activated, this, &TPortWatch::Activated);
        poll_.setInterval(TComPort::kQueuePollMs);
        connect(&poll_, &QTimer::timeout, this, &TCommEventWatch::Look);
        SetEnabled(true);
    }

    void SetEnabled(bool enabled) override {
        enabled_ = enabled;
        notifier_.setEnabled(false);
        poll_.stop();
        if (!enabled) return;
        if (HANDLE event = static_cast<HANDLE>(port_.ArmEventWait())) {
            notifier_.setHandle(event);
            notifier_.setEnabled(true);
        } else if (port_.WatchHandle() >= 0) {
            poll_.start();
        } else {
            // Reception stopped while arming: let a round find out and end it.
            QTimer::singleShot(0, this, [this] {
                if (enabled_) emit Activated();
            });
        }
    }
    bool Enabled() const override { return enabled_; }

  private:
    void Look() {
        int waiting = 1;  // a failure to count is met by the round
        try {
            waiting = port_.InputCount();
        } catch (const EComPort&) {
        }
        if (waiting > 0) emit Activated();
    }

    TComPort& port_;
    QWinEventNotifier notifier_;
    QTimer poll_;
    bool enabled_ = false;
};

}  // namespace

TPortWatch* TPortWatch::Make(TComPort& port, QObject* parent) {
    return port.WatchHandle() < 0 ? nullptr : new TCommEventWatch(port, parent);
}

}  // namespace brevikon
