// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/CloseRequests.h"

#include <QApplication>
#include <QWidget>

namespace brevikon {

void CloseLikeTheCloseBox(QWidget* window) {
    // Bounded, in case a modal window refuses to close.
    for (int i = 0; i < 16; ++i) {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == window || !modal->close()) break;
    }
    window->close();
}

}  // namespace brevikon
