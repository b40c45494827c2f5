// SPDX-License-Identifier: GPL-3.0-or-later
// Termination signals (SIGINT, SIGTERM, SIGHUP) as events on Qt's event loop,
// so the program shuts down in order (closing its port on the way) instead
// of dying where it stands.
//
// The handler only writes the signal's number into a socket pair; a socket
// notifier reads it on the GUI thread and emits Caught. A signal that was
// ignored when the watch began (nohup) stays ignored. Each handler serves
// once: a second signal of the same kind ends the process at once, for
// when the orderly way hangs.
#pragma once

#include <QObject>
#include <initializer_list>
#include <vector>

#include <signal.h>

class QSocketNotifier;

namespace brevikon {

class TSignalWatch : public QObject {
    Q_OBJECT

  public:
    // At most one watch exists at a time.
    explicit TSignalWatch(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    // Puts back the handlers that were there before.
    ~TSignalWatch() override;

  signals:
    void Caught(int signalNumber);

  private:
    void OnReadable();

    struct Saved {
        int number;
        struct sigaction action;
    };
    std::vector<Saved> saved_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace brevikon
