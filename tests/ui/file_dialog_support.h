// SPDX-License-Identifier: GPL-3.0-or-later
// Answering the file dialogs of the log's tools from a test: the dialog's
// exec() blocks, so the answer comes from a watch inside its loop.
#pragma once

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <functional>

#include "ui_support.h"

namespace brevikon::test {

// Runs `action`; a file dialog that opens meanwhile gets `path` and is
// accepted. Whether one opened.
inline bool AnswerFileDialog(const QString& path, const std::function<void()>& action) {
    bool answered = false;
    WatchTopLevels<QFileDialog>(action, [&](QFileDialog* dialog) {
        // Replacing a file is what the tests ask for.
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
        dialog->selectFile(path);
        // The dialog may still be filling its list, and put its first
        // name back: the name box is what accept() reads.
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(path);
        answered = true;
        QMetaObject::invokeMethod(dialog, "accept");
    });
    return answered;
}

// What a file dialog offered, and how it was answered as a person would:
// the filter `filter` picked from its list with the arrow keys, `name`
// typed into the name box, Enter.
struct TypedAnswer {
    bool shown = false;
    QStringList filters;
};
inline TypedAnswer TypeIntoFileDialog(int filter, const QString& name,
                                      const std::function<void()>& action) {
    TypedAnswer seen;
    WatchTopLevels<QFileDialog>(action, [&](QFileDialog* dialog) {
        if (seen.shown) return;
        seen.shown = true;
        seen.filters = dialog->nameFilters();
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        auto* box = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!types || !box) {
            dialog->reject();
            return;
        }
        for (int i = types->currentIndex(); i < filter; ++i) SendKey(types, Qt::Key_Down);
        box->setFocus();
        box->selectAll();
        for (QChar ch : name) SendKey(box, 0, Qt::NoModifier, QString(ch));
        SendKey(box, Qt::Key_Return);
        if (dialog->isVisible()) dialog->reject();
    });
    return seen;
}

}  // namespace brevikon::test
