// SPDX-License-Identifier: GPL-3.0-or-later
// The box's context menu.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>

#include "logview/LogCommands.h"
#include "logview/LogView.h"

namespace brevikon {

// The enabled and checked states are read once, while the menu is filled, so it must be filled
// anew for each opening.
void TLogView::FillContextMenu(QMenu& menu) {
    QAction* undo = menu.addAction(tr("&Undo"), this, &TLogView::Undo);
    undo->setShortcut(QKeySequence::Undo);
    undo->setEnabled(CanUndo());
    QAction* redo = menu.addAction(tr("&Redo"), this, &TLogView::Redo);
    // The same two keys that IsRedoKey takes on every platform. The menu shows the first of them.
    redo->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    redo->setEnabled(CanRedo());
    menu.addSeparator();
    QAction* cut = menu.addAction(tr("Cu&t"), this, &TLogView::Cut);
    cut->setShortcut(QKeySequence::Cut);
    cut->setEnabled(HasSelection());
    QAction* copy = menu.addAction(tr("&Copy"), this, &TLogView::Copy);
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(HasSelection());
    QAction* paste = menu.addAction(tr("&Paste"), this, &TLogView::Paste);
    paste->setShortcut(QKeySequence::Paste);
    paste->setEnabled(!QApplication::clipboard()->text().isEmpty());
    QAction* remove = menu.addAction(tr("&Delete"), this, &TLogView::DeleteSelection);
    remove->setEnabled(HasSelection());
    menu.addSeparator();
    QAction* all = menu.addAction(tr("Select &All"), this, &TLogView::SelectAll);
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(!store_.Empty());
    menu.addSeparator();
    // The action hands its new checked state to SetHold when the user picks it. Setting the check
    // mark below does not trigger it, so filling the menu leaves the hold alone.
    QAction* hold = menu.addAction(tr("&Hold"), this, &TLogView::SetHold);
    hold->setCheckable(true);
    hold->setChecked(held_);
    hold->setShortcut(Qt::Key_ScrollLock);
    commands_->AddTo(menu);
}

void TLogView::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    FillContextMenu(menu);
    // exec returns only when the menu has closed, so the menu can live on the stack.
    menu.exec(e->globalPos());
}

}  // namespace brevikon
