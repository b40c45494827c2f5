// SPDX-License-Identifier: GPL-3.0-or-later
#include "logview/LogFind.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>

#include "protocol/cp1251.h"
#include "logview/LogView.h"

namespace brevikon {

namespace {

// The text as Windows-1251, or nothing when it holds a character the log
// cannot hold (the log has no such text then).
std::optional<std::string> Needle(const QString& text) {
    std::string bytes;
    for (QChar ch : text) {
        const std::string one = Utf8ToCp1251(QString(ch).toStdString());
        if (one.size() != 1 || (one[0] == '?' && ch != QLatin1Char('?'))) return std::nullopt;
        bytes += one;
    }
    return bytes;
}

}  // namespace

TLogFindDialog::TLogFindDialog(TLogView* view)
    : QDialog(view->window(), Qt::Tool), view_(view) {
    setWindowTitle(tr("Find"));
    auto* label = new QLabel(tr("Fi&nd what:"), this);
    text_ = new QLineEdit(this);
    label->setBuddy(text_);
    matchCase_ = new QCheckBox(tr("Match &case"), this);
    auto* direction = new QGroupBox(tr("Direction"), this);
    up_ = new QRadioButton(tr("&Up"), direction);
    down_ = new QRadioButton(tr("&Down"), direction);
    down_->setChecked(true);
    auto* directions = new QHBoxLayout(direction);
    directions->addWidget(up_);
    directions->addWidget(down_);
    auto* buttons = new QDialogButtonBox(Qt::Vertical, this);
    QPushButton* next = buttons->addButton(tr("&Find Next"), QDialogButtonBox::AcceptRole);
    next->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    status_ = new QLabel(this);

    auto* grid = new QGridLayout(this);
    grid->addWidget(label, 0, 0);
    grid->addWidget(text_, 0, 1);
    grid->addWidget(matchCase_, 1, 0);
    grid->addWidget(direction, 1, 1);
    grid->addWidget(buttons, 0, 2, 2, 1);
    grid->addWidget(status_, 2, 0, 1, 3);

    connect(buttons, &QDialogButtonBox::accepted, this, [this] { FindNext(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);
    auto* f3 = new QShortcut(QKeySequence(Qt::Key_F3), this);
    connect(f3, &QShortcut::activated, this, [this] { FindNext(true); });
    auto* shiftF3 = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), this);
    connect(shiftF3, &QShortcut::activated, this, [this] { FindNext(false); });
    steps_.setInterval(0);
    connect(&steps_, &QTimer::timeout, this, &TLogFindDialog::Step);
}

TLogFindDialog::~TLogFindDialog() = default;

void TLogFindDialog::Open() {
    if (view_->HasSelection() && view_->Anchor().line == view_->Caret().line) {
        text_->setText(view_->SelectedText());
    }
    text_->selectAll();
    show();
    raise();
    activateWindow();
    text_->setFocus();
}

QString TLogFindDialog::Status() const {
    return status_->text();
}

void TLogFindDialog::FindNext(std::optional<bool> forward) {
    const bool down = forward.value_or(down_->isChecked());
    searched_ = text_->text();
    status_->clear();
    const std::optional<std::string> needle = Needle(searched_);
    if (searched_.isEmpty()) {
        Open();
        return;
    }
    const LogPos from = std::min(view_->Anchor(), view_->Caret());
    const LogPos to = std::max(view_->Anchor(), view_->Caret());
    search_ = std::make_unique<LogSearch>(view_->Store(), needle.value_or(std::string()),
                                          matchCase_->isChecked(), down ? to : from, down);
    Step();
}

void TLogFindDialog::Step() {
    if (!search_) return;
    if (!search_->Step(view_->Store(), kStepBytes)) {
        steps_.start();
        return;
    }
    steps_.stop();
    const std::unique_ptr<LogSearch> search = std::move(search_);
    if (const std::optional<LogMatch>& match = search->Match()) {
        view_->SetCaret(match->from);
        view_->SetCaret(match->to, true);
        if (search->Wrapped()) status_->setText(tr("Went on round the end of the log."));
        emit Finished(true);
        return;
    }
    status_->setText(tr("Cannot find \"%1\".").arg(searched_));
    QApplication::beep();
    emit Finished(false);
}

}  // namespace brevikon
