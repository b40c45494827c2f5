// SPDX-License-Identifier: GPL-3.0-or-later
// Driving the modal setup dialog from a test: the dialog's exec() blocks, so
// the test's steps run from a timer inside its loop.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "ui/SetupDialog.h"
#include "ui_support.h"

namespace brevikon::test {

// Runs `open`; as soon as a setup dialog is up, runs `act` on it once and
// then, if the dialog is still open, cancels it. Returns whether a dialog
// appeared.
inline bool WithSetupDialog(const std::function<void()>& open,
                            const std::function<void(TSetupDialog&)>& act) {
    bool seen = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<TSetupDialog*>(QApplication::activeModalWidget());
        if (seen || !dialog || !dialog->isVisible()) return;
        seen = true;
        act(*dialog);
        if (dialog->isVisible()) dialog->bCancel->click();
    });
    poll.start();
    open();
    poll.stop();
    return seen;
}

inline void Pick(QComboBox* list, const char* item) {
    const int index = list->findText(QString::fromUtf8(item));
    ASSERT_GE(index, 0) << item;
    list->setCurrentIndex(index);
}

}  // namespace brevikon::test
