// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/PortNotifier.h"

#include <exception>

#include "ui/PortWatch.h"

namespace brevikon {

namespace {

// A slow line wakes the loop for every few bytes: at 115200 bit/s a board
// that talks without pause sends a line a millisecond, and each wake-up
// costs far more than the line. After a round that found little waiting the
// watch rests this long, so the next round takes in what came meanwhile in
// one go. A flood finds much waiting and is read without rests. The rest is
// the log's frame (TLogView::kFrameMs): reading more often than the log
// paints shows nothing sooner.
constexpr int kRestMs = 40;
constexpr int kLittleWaiting = 512;

}  // namespace

TPortNotifier::TPortNotifier(TComPort& port, QObject* parent) : QObject(parent), port_(port) {
    rest_.setSingleShot(true);
    rest_.setInterval(kRestMs);
    connect(&rest_, &QTimer::timeout, this, &TPortNotifier::RestEnded);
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
    return watch_ != nullptr && (watch_->Enabled() || rest_.isActive());
}

void TPortNotifier::Stop() {
    rest_.stop();
    if (watch_ == nullptr) return;
    // Disabled at once: a reopened port may get the same descriptor number,
    // and a hung-up one would wake the loop again and again. Deleted later:
    // this may run inside the watch's own signal.
    watch_->SetEnabled(false);
    watch_->deleteLater();
    watch_ = nullptr;
}

void TPortNotifier::Rearm() {
    Stop();
    watch_ = TPortWatch::Make(port_, this);
    if (watch_ != nullptr) connect(watch_, &TPortWatch::Activated, this, &TPortNotifier::OnActivated);
    if (watch_ != nullptr && resting_) watch_->SetEnabled(false);
}

// What came during the rest is taken in right here, saving the loop a turn;
// with nothing waiting the watch wakes again at the next byte.
void TPortNotifier::Rest(bool resting) {
    if (resting == resting_) return;
    resting_ = resting;
    if (resting) {
        rest_.stop();
        if (watch_ != nullptr) watch_->SetEnabled(false);
    } else {
        RestEnded();
    }
}

void TPortNotifier::RestEnded() {
    if (watch_ == nullptr || resting_) return;
    int waiting = 0;
    try {
        waiting = port_.InputCount();
    } catch (const EComPort&) {
        waiting = 1;  // let the round meet the failure
    }
    if (waiting > 0) {
        Round();
    } else {
        watch_->SetEnabled(true);
    }
}

void TPortNotifier::OnActivated() {
    if (resting_) {
        watch_->SetEnabled(false);
        return;
    }
    ++wakeups_;
    Round();
}

void TPortNotifier::Round() {
    TPortWatch* const active = watch_;
    watch_->SetEnabled(false);
    int waiting = kLittleWaiting;
    try {
        waiting = port_.InputCount();
    } catch (const EComPort&) {
        // The round below meets the failure and reports it its own way.
    }
    port_.HandleEvents();
    if (watch_ != active) return;  // an opening or closing re-armed the watch
    // Reception has ended for this connection (a failure or a hang-up):
    // watch no more, and close the port, so the lamp goes dark at once and
    // Open tries again. Failures during reception are not shown: if even
    // closing fails, the port stays open without a watch.
    if (port_.WatchHandle() < 0) {
        Stop();
        if (port_.Connected()) {
            try {
                port_.Close();
            } catch (const std::exception&) {
            }
        }
    } else if (waiting < kLittleWaiting) {
        rest_.start();
    } else {
        watch_->SetEnabled(true);  // after a rest, much came: read on at once
    }
}

}  // namespace brevikon
