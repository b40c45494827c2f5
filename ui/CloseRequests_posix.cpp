// SPDX-License-Identifier: GPL-3.0-or-later
#include <csignal>

#include "ui/CloseRequests.h"
#include "ui/SignalWatch.h"

namespace brevikon {

// Turns SIGINT, SIGTERM and SIGHUP into Requested by chaining the watch's own signal to it.
struct TCloseRequests::Impl {
    TSignalWatch watch{SIGINT, SIGTERM, SIGHUP};
};

TCloseRequests::TCloseRequests(QObject* parent) : QObject(parent), d_(std::make_unique<Impl>()) {
    connect(&d_->watch, &TSignalWatch::Caught, this, &TCloseRequests::Requested);
}

// Defaulted here, where Impl is complete, because unique_ptr must delete it.
TCloseRequests::~TCloseRequests() = default;

}  // namespace brevikon
