// SPDX-License-Identifier: GPL-3.0-or-later
// The connection lamp: a red light, dark while the port is closed and bright
// while it is open.
#pragma once

#include <QWidget>

namespace brevikon {

class TComLed : public QWidget {
    Q_OBJECT

  public:
    explicit TComLed(QWidget* parent = nullptr);

    bool State() const { return on_; }
    // Changes the light and repaints at once.
    void SetState(bool on);
    // Amber while a frame that takes its time is being sent.
    bool Sending() const { return sending_; }
    void SetSending(bool sending);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool on_ = false;
    bool sending_ = false;
};

}  // namespace brevikon
