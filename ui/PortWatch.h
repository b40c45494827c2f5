// SPDX-License-Identifier: GPL-3.0-or-later
// What the event loop watches for one connection of the port: on Linux its
// descriptor (readable, or hung up); on Windows the event of its overlapped
// WaitCommEvent, or, where the driver cannot wait for events, a look at the
// input queue every few milliseconds. Activated fires on the GUI thread.
#pragma once

#include <QObject>

#include "link/serial_port.h"

namespace brevikon {

class TPortWatch : public QObject {
    Q_OBJECT

  public:
    // The watch for the port's present connection, enabled; nullptr when
    // there is nothing to watch (closed, or reception has stopped).
    static TPortWatch* Make(TComPort& port, QObject* parent);

    // Enabled, the watch fires at the next event (at once if one waits);
    // disabled, it stays quiet. Disabling before a round and enabling after
    // it re-arms the wait.
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool Enabled() const = 0;

  signals:
    void Activated();

  protected:
    using QObject::QObject;
};

}  // namespace brevikon
