// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ComLed.h"

#include <QPainter>
#include <QRadialGradient>

namespace brevikon {

// Paints a round lamp whose colours come from two flags. A setter given the value already held
// returns without painting; otherwise it stores the flag before it repaints, because paintEvent
// picks its colours from the flags alone.
TComLed::TComLed(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
}

void TComLed::SetState(bool on) {
    if (on_ == on) return;
    on_ = on;
    repaint();
}

void TComLed::SetSending(bool sending) {
    if (sending_ == sending) return;
    sending_ = sending;
    repaint();
}

void TComLed::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    const qreal side = qMin(width(), height());
    // A centred square, inset by 5 on each side: a 60 by 40 widget gives side 40 and a 30 by 30
    // lamp at (15, 5).
    const QRectF lamp((width() - side) / 2 + 5, (height() - side) / 2 + 5, side - 10, side - 10);
    QColor core = on_ ? QColor(255, 40, 40) : QColor(110, 0, 0);
    QColor rim = on_ ? QColor(190, 0, 0) : QColor(60, 0, 0);
    QColor light = on_ ? QColor(255, 200, 200) : QColor(170, 60, 60);
    // Tested after the red colours are chosen, so amber wins whether on_ is set or not.
    if (sending_) {
        core = QColor(255, 170, 0);
        rim = QColor(200, 110, 0);
        light = QColor(255, 235, 180);
    }

    // A highlight up and to the left makes it read as a lamp, not a dot.
    QRadialGradient glow(lamp.center(), lamp.width() / 2,
                         lamp.topLeft() + QPointF(lamp.width() / 3, lamp.height() / 3));
    glow.setColorAt(0, light);
    glow.setColorAt(0.5, core);
    glow.setColorAt(1, rim);

    p.setPen(QPen(QColor(40, 0, 0), 1));
    p.setBrush(glow);
    p.drawEllipse(lamp);
}

}  // namespace brevikon
