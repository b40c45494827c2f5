// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/SetupDialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

namespace brevikon {

namespace {

// Builds the modal setup form around a plain TPortSetup and writes the result back to the port.
// ShowSetupDialog gathers and sorts the port names, takes the present settings through
// PortSetupOf, runs the dialog and, once it is accepted, passes Choice() to StoreSetup. Except for
// the port name, a list's index is the enumerator's value in both directions, so the item tables
// must stand in enumerator order. The port list holds grid row 0, and AddList appends the others
// below it, from baud rate in row 1 to flow control in row 5.
QComboBox* AddList(QWidget* owner, QGridLayout* grid, const char* name, const char* label,
                   const std::vector<std::string_view>& items, int current) {
    auto* list = new QComboBox(owner);
    list->setObjectName(QLatin1String(name));
    list->setEditable(false);
    for (std::string_view item : items) {
        list->addItem(QString::fromLatin1(item.data(), static_cast<qsizetype>(item.size())));
    }
    list->setCurrentIndex(current);
    auto* caption = new QLabel(QLatin1String(label), owner);
    caption->setBuddy(list);
    const int row = grid->rowCount();
    grid->addWidget(caption, row, 0);
    grid->addWidget(list, row, 1);
    return list;
}

}  // namespace

// The braces fill TPortSetup by position, so these calls must follow the order of its fields. Flow
// control goes through FlowChoice to become the one value its list can select.
TPortSetup PortSetupOf(const TComPort& port) {
    return {port.Port(),     port.BaudRate(), port.DataBits(),
            port.StopBits(), port.Parity(),   FlowChoice(port.FlowControl())};
}

TSetupDialog::TSetupDialog(const std::vector<std::string>& ports, const TPortSetup& present,
                           QWidget* parent)
    : QDialog(parent), presentPort_(present.Port) {
    setWindowTitle(QStringLiteral("Setup"));
    setModal(true);

    auto* group = new QGroupBox(QStringLiteral(" Settings "), this);
    auto* grid = new QGridLayout(group);
    grid->setColumnStretch(1, 1);

    // The names as the port accepts them ride along as item data, so a name
    // that is not valid UTF-8 comes back unchanged.
    cbPort = new QComboBox(this);
    cbPort->setObjectName(QStringLiteral("cbPort"));
    cbPort->setEditable(false);
    for (const std::string& name : ports) {
        cbPort->addItem(QString::fromStdString(name), QByteArray::fromStdString(name));
    }
    const auto present_it = std::find(ports.begin(), ports.end(), present.Port);
    // A present port missing from the list, say COM7 among COM1 and COM3, gives -1, which clears
    // the selection Qt made when the first item was added. Choice() then falls back on
    // presentPort_, so OK does not switch to another port unasked.
    cbPort->setCurrentIndex(
        present_it == ports.end() ? -1 : static_cast<int>(present_it - ports.begin()));
    auto* portCaption = new QLabel(QStringLiteral("Port"), group);
    portCaption->setBuddy(cbPort);
    grid->addWidget(portCaption, 0, 0);
    grid->addWidget(cbPort, 0, 1);

    cbBaudRate = AddList(group, grid, "cbBaudRate", "Baud rate", BaudRateItems(), present.BaudRate);
    cbDataBits = AddList(group, grid, "cbDataBits", "Data bits", DataBitsItems(), present.DataBits);
    cbStopBits = AddList(group, grid, "cbStopBits", "Stop bits", StopBitsItems(), present.StopBits);
    cbParity = AddList(group, grid, "cbParity", "Parity", ParityItems(), present.Parity);
    cbFlowControl = AddList(group, grid, "cbFlowControl", "Flow control", FlowControlItems(),
                            present.FlowControl);
    // Wide enough for any device path the list may hold.
    cbPort->setMinimumContentsLength(18);
    cbPort->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);

    bOk = new QPushButton(QStringLiteral("OK"), this);
    bOk->setObjectName(QStringLiteral("bOk"));
    bOk->setDefault(true);
    bCancel = new QPushButton(QStringLiteral("Cancel"), this);
    bCancel->setObjectName(QStringLiteral("bCancel"));
    connect(bOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bOk);
    buttons->addWidget(bCancel);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(group);
    outer->addLayout(buttons);
    // The layout holds the dialog at its size hint, so the user cannot resize it.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    QWidget* const order[] = {cbPort,   cbBaudRate,    cbDataBits, cbStopBits,
                              cbParity, cbFlowControl, bOk,        bCancel};
    // Each call links one neighbouring pair, hence the start at 1; the array's order is the Tab
    // order.
    for (std::size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
    cbPort->setFocus(Qt::OtherFocusReason);
}

TPortSetup TSetupDialog::Choice() const {
    TPortSetup choice;
    choice.Port = cbPort->currentIndex() < 0 ? presentPort_
                                             : cbPort->currentData().toByteArray().toStdString();
    choice.BaudRate = static_cast<TBaudRate>(cbBaudRate->currentIndex());
    choice.DataBits = static_cast<TDataBits>(cbDataBits->currentIndex());
    choice.StopBits = static_cast<TStopBits>(cbStopBits->currentIndex());
    choice.Parity = static_cast<TParityBits>(cbParity->currentIndex());
    choice.FlowControl = static_cast<TFlowControl>(cbFlowControl->currentIndex());
    return choice;
}

void TSetupDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, such as a restore after minimizing; these
    // and later shows leave the dialog where it stands.
    if (centred_ || event->spontaneous()) return;
    centred_ = true;
    // Centred on the screen, not over the main window.
    const QRect area = screen()->geometry();
    const QSize outer = frameGeometry().size();
    // On a 1920-pixel-wide screen a 300-pixel frame starts 810 pixels from the screen's own left
    // edge. A frame larger than the screen gets offset 0, so its top left corner stays visible.
    move(area.x() + std::max(0, (area.width() - outer.width()) / 2),
         area.y() + std::max(0, (area.height() - outer.height()) / 2));
}

void TSetupDialog::keyPressEvent(QKeyEvent* event) {
    // No button answers Escape; only the close box cancels.
    if (event->key() == Qt::Key_Escape) {
        // Returning here matters, since QDialog's own handler would reject the dialog on Escape.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ShowSetupDialog(TComPort& port, QWidget* parent, const TPortLister& listPorts) {
    // The port layer lists numbers by value; the dialog shows the names as text.
    std::vector<std::string> ports = listPorts();
    // Sorting comes before the dialog is built, because the constructor shows the names in the
    // order given and selects the present port by its place there.
    std::sort(ports.begin(), ports.end(),
              [](const std::string& a, const std::string& b) { return PortNameTextLess(a, b); });
    TSetupDialog dialog(ports, PortSetupOf(port), parent);
    if (dialog.exec() != QDialog::Accepted) return;
    const TPortSetup c = dialog.Choice();
    port.StoreSetup(c.Port, c.BaudRate, c.DataBits, c.StopBits, c.Parity, c.FlowControl);
}

}  // namespace brevikon
