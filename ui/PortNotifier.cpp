#include "ui/PortNotifier.h"

#include <QSocketNotifier>
#include <exception>

namespace brevikon {

TPortNotifier::TPortNotifier(TComPort& port, QObject* parent) : QObject(parent), port_(port) {
    port_.SetOnConnectionChange([this](bool connected) {
        Rearm();
        emit ConnectionChanged(connected);
    });
    Rearm();
}

TPortNotifier::~TPortNotifier() {
    port_.SetOnConnectionChange(nullptr);
}

bool TPortNotifier::Watching() const {
    return notifier_ != nullptr && notifier_->isEnabled();
}

void TPortNotifier::Stop() {
    if (notifier_ == nullptr) return;
    // Disabled at once: a reopened port may get the same descriptor number,
    // and a hung-up one would wake the loop again and again. Deleted later:
    // this may run inside the notifier's own signal.
    notifier_->setEnabled(false);
    notifier_->deleteLater();
    notifier_ = nullptr;
}

void TPortNotifier::Rearm() {
    Stop();
    const int fd = port_.WatchHandle();
    if (fd < 0) return;
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TPortNotifier::OnActivated);
}

void TPortNotifier::OnActivated() {
    ++wakeups_;
    QSocketNotifier* const active = notifier_;
    port_.HandleEvents();
    // Reception has ended for this connection (a failure or a hang-up):
    // watch no more, and close the port, so the lamp goes dark at once and
    // Open tries again. An opening or closing inside the round has re-armed
    // the watch already. Failures during reception are not shown: if even
    // closing fails, the port stays open without a watch.
    if (notifier_ == active && port_.WatchHandle() < 0) {
        Stop();
        if (port_.Connected()) {
            try {
                port_.Close();
            } catch (const std::exception&) {
            }
        }
    }
}

}  // namespace brevikon
