// SPDX-License-Identifier: GPL-3.0-or-later
// The port's setup dialog: six pick-only lists (port, baud rate, data bits,
// stop bits, parity, flow control), OK and Cancel. It works on a plain
// settings value; only ShowSetupDialog hands the result to the port.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "link/serial_port.h"
#include "ui/PortChoices.h"

class QComboBox;
class QPushButton;

namespace brevikon {

// What the dialog shows and returns.
struct TPortSetup {
    std::string Port;
    TBaudRate BaudRate = br9600;
    TDataBits DataBits = dbEight;
    TStopBits StopBits = sbOneStopBit;
    TParityBits Parity = prNone;
    TFlowControl FlowControl = fcNone;
    friend bool operator==(const TPortSetup&, const TPortSetup&) = default;
};

// The port's present settings as the dialog presents them.
TPortSetup PortSetupOf(const TComPort& port);

class TSetupDialog : public QDialog {
    Q_OBJECT

  public:
    // `ports`: the names for the "Port" list, in the order to show.
    TSetupDialog(const std::vector<std::string>& ports, const TPortSetup& present,
                 QWidget* parent = nullptr);

    // The choices in the lists. A port list with nothing chosen keeps the
    // present name.
    TPortSetup Choice() const;

    QComboBox* cbPort = nullptr;
    QComboBox* cbBaudRate = nullptr;
    QComboBox* cbDataBits = nullptr;
    QComboBox* cbStopBits = nullptr;
    QComboBox* cbParity = nullptr;
    QComboBox* cbFlowControl = nullptr;
    QPushButton* bOk = nullptr;
    QPushButton* bCancel = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    std::string presentPort_;
    bool centred_ = false;
};

using TPortLister = std::function<std::vector<std::string>()>;

// The port's ShowSetupDialog: lists the machine's ports (EComPort "Registry
// error" if they cannot be read, and then no dialog), shows the dialog
// modally over `parent` and, on OK, stores the choices in the port.
void ShowSetupDialog(TComPort& port, QWidget* parent,
                     const TPortLister& listPorts = &PortChoices);

}  // namespace brevikon
