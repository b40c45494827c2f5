// SPDX-License-Identifier: GPL-3.0-or-later
// The system's requests to end the program, as one signal on the event loop,
// so the window closes in order (closing its port on the way) instead of the
// process dying where it stands. On Linux: SIGINT, SIGTERM and SIGHUP. On
// Windows: Ctrl+C, Ctrl+Break and the closing of the console the program was
// started from (a console it shares with its parent); the close box's
// WM_CLOSE and the end of the session reach the window through Qt itself.
#pragma once

#include <QObject>
#include <memory>

class QWidget;

namespace brevikon {

class TCloseRequests : public QObject {
    Q_OBJECT

  public:
    // At most one exists at a time.
    explicit TCloseRequests(QObject* parent = nullptr);
    ~TCloseRequests() override;

  signals:
    void Requested();

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// What a request to end does to the window: every modal window on top of it
// is closed (as Esc or its close box would), then the window itself, as its
// close box would.
void CloseLikeTheCloseBox(QWidget* window);

}  // namespace brevikon
