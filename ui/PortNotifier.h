// SPDX-License-Identifier: GPL-3.0-or-later
// The port's event watcher on Qt's event loop: while the port is open it is
// watched (ui/PortWatch.h), and when data waits (or the line hangs up) one round of
// the port's event handling runs on the GUI thread, so OnRxChar arrives
// there, one batch at a time, also inside modal dialogs and message boxes.
// After a round that found only a few bytes the watch rests a moment, so a
// board that talks without pause wakes the loop for many lines at once.
// When reception ends (a hang-up, or a failure in a round) the port is
// closed, silently, so the connection change reports it at once.
#pragma once

#include <QObject>
#include <QTimer>

#include "link/serial_port.h"

namespace brevikon {

class TPortWatch;

class TPortNotifier : public QObject {
    Q_OBJECT

  public:
    // Takes over the port's connection-change hook; ConnectionChanged
    // passes each change on once the watch follows it.
    explicit TPortNotifier(TComPort& port, QObject* parent = nullptr);
    ~TPortNotifier() override;

    // Whether the port is being watched.
    bool Watching() const;
    // While a write waits on another thread the port is left alone: the
    // watch rests until Rest(false), which takes in what came meanwhile.
    void Rest(bool resting);
    // How often the watch has woken the loop; a stopped watch stays put.
    long long Wakeups() const { return wakeups_; }

  signals:
    void ConnectionChanged(bool connected);

  private:
    void Rearm();
    void Stop();
    void OnActivated();
    void RestEnded();
    // One round of the port's event handling, then a rest if it found little.
    void Round();

    TComPort& port_;
    TPortWatch* watch_ = nullptr;
    QTimer rest_;  // running: the watch rests after a round that found little
    long long wakeups_ = 0;
    bool resting_ = false;
};

}  // namespace brevikon
