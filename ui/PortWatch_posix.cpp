// SPDX-License-Identifier: GPL-3.0-or-later
#include <QSocketNotifier>

#include "ui/PortWatch.h"

namespace brevikon {

namespace {

// The descriptor, readable when data waits and when the line hangs up.
class TDescriptorWatch final : public TPortWatch {
  public:
    TDescriptorWatch(int fd, QObject* parent) : TPortWatch(parent), notifier_(fd, QSocketNotifier::Read, this) {
        connect(&notifier_, &QSocketNotifier::activated, this, &TPortWatch::Activated);
    }
    void SetEnabled(bool enabled) override { notifier_.setEnabled(enabled); }
    bool Enabled() const override { return notifier_.isEnabled(); }

  private:
    QSocketNotifier notifier_;
};

}  // namespace

TPortWatch* TPortWatch::Make(TComPort& port, QObject* parent) {
    const int fd = port.WatchHandle();
    return fd < 0 ? nullptr : new TDescriptorWatch(fd, parent);
}

}  // namespace brevikon
