// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <stdexcept>

#include "ui/CloseRequests.h"

namespace brevikon {

namespace {

std::atomic<TCloseRequests*> gWatch{nullptr};
std::atomic<int> gRequests{0};
// Set once the program has closed in order, the port with it.
HANDLE gClosed = nullptr;
// How long the system waits for a console handler before it ends the process.
constexpr DWORD kCloseWaitMs = 4500;

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    TCloseRequests* watch = gWatch.load();
    if (watch == nullptr) return FALSE;
    // A second request while the first is still being served ends the
    // process at once (the system's default), for when the orderly way hangs.
    if (gRequests.fetch_add(1) > 0) return FALSE;
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            QMetaObject::invokeMethod(watch, &TCloseRequests::Requested, Qt::QueuedConnection);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The process ends as soon as this returns: wait until the
            // window has closed, its port with it.
            QMetaObject::invokeMethod(watch, &TCloseRequests::Requested, Qt::QueuedConnection);
            WaitForSingleObject(gClosed, kCloseWaitMs);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

struct TCloseRequests::Impl {};

TCloseRequests::TCloseRequests(QObject* parent) : QObject(parent), d_(std::make_unique<Impl>()) {
    TCloseRequests* expected = nullptr;
    if (!gWatch.compare_exchange_strong(expected, this)) throw std::logic_error("one close watch at a time");
    gRequests = 0;
    if (gClosed == nullptr) gClosed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(gClosed);
    // A window program has no console of its own; started from one, it
    // shares its parent's, so Ctrl+C there reaches it as it reaches a
    // console program. Without a parent console this fails and changes
    // nothing.
    AttachConsole(ATTACH_PARENT_PROCESS);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

TCloseRequests::~TCloseRequests() {
    gWatch = nullptr;
    SetEvent(gClosed);
}

}  // namespace brevikon
