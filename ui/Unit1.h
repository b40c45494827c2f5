// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: every control of the tool, the command log, and the
// handlers of the controls' events.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/serial_port.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QSlider;

namespace brevikon {

class TComLed;
class TLogSink;
class TLogView;
class TPortNotifier;
class TWriteWait;

class TForm1 : public QWidget {
    Q_OBJECT

  public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The command log. LogAdd puts one Windows-1251 line after all text, on
    // a line of its own, and moves the caret and the view behind it; while
    // received lines wait to be shown, it goes in after them.
    void LogAdd(const std::string& cp1251Line);
    void LogClear();

    // The common tail of every command button: trailer, log line, and the
    // write when the port is open.
    void IssueCommand(const std::string& body);

    // Event handlers; each takes the control that raised the event and
    // ignores it.
    void FormShow(QObject* Sender);
    void cbProtoChange(QObject* Sender);
    void tbBrightChange(QObject* Sender);
    void bClearClick(QObject* Sender);
    void bConfigClick(QObject* Sender);
    void bOpenClick(QObject* Sender);
    void bRNUMClick(QObject* Sender);
    void bNVNUMClick(QObject* Sender);
    void bEENUMClick(QObject* Sender);
    void bEECONSTClick(QObject* Sender);
    void bRNGClick(QObject* Sender);
    void bNVNGClick(QObject* Sender);
    void bEENGClick(QObject* Sender);
    void bEECONSTGClick(QObject* Sender);
    void bRSTRClick(QObject* Sender);
    void bNVSTRClick(QObject* Sender);
    void bEESTRClick(QObject* Sender);
    void bRSTRSClick(QObject* Sender);
    void bModeClick(QObject* Sender);
    void bDTClick(QObject* Sender);
    void bBrightClick(QObject* Sender);
    void bSetCfgClick(QObject* Sender);
    void bRClick(QObject* Sender);
    // OnRxChar of ComPort1: `Count` bytes wait.
    void ComPort1RxChar(TComPort& Sender, int Count);

    // Controls, under their layout names (Unit1.cpp, kLayout).
    QPushButton* bSetCfg = nullptr;
    QLineEdit* eCfgAddr = nullptr;
    QLineEdit* eCfgMode = nullptr;
    QPushButton* bR = nullptr;
    QPushButton* bConfig = nullptr;
    QPushButton* bOpen = nullptr;
    TComLed* ComLed1 = nullptr;
    QPushButton* bClear = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* eAddr = nullptr;
    QComboBox* cbProto = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* eRNUM = nullptr;
    QLineEdit* eRNUMval = nullptr;
    QPushButton* bRNUM = nullptr;
    QPushButton* bRNG = nullptr;
    QLabel* Label8 = nullptr;
    QLineEdit* eEENUM = nullptr;
    QLineEdit* eEENUMval = nullptr;
    QPushButton* bEENUM = nullptr;
    QPushButton* bEENG = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* eNVNUM = nullptr;
    QLineEdit* eNVNUMval = nullptr;
    QPushButton* bNVNUM = nullptr;
    QPushButton* bNVNG = nullptr;
    QLabel* Label10 = nullptr;
    QLineEdit* eEECONST = nullptr;
    QLineEdit* eEECONSTval = nullptr;
    QPushButton* bEECONST = nullptr;
    QPushButton* bEECONSTG = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* eRSTR = nullptr;
    QLineEdit* eRSTRprf = nullptr;
    QLineEdit* eRSTRval = nullptr;
    QPushButton* bRSTR = nullptr;
    QLabel* Label9 = nullptr;
    QLineEdit* eRSTRS = nullptr;
    QLineEdit* eRSTRSprf = nullptr;
    QLineEdit* eRSTRSval = nullptr;
    QPushButton* bRSTRS = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* eNVSTR = nullptr;
    QLineEdit* eNVSTRprf = nullptr;
    QLineEdit* eNVSTRval = nullptr;
    QPushButton* bNVSTR = nullptr;
    QLabel* Label7 = nullptr;
    QLineEdit* eEESTR = nullptr;
    QLineEdit* eEESTRprf = nullptr;
    QLineEdit* eEESTRval = nullptr;
    QPushButton* bEESTR = nullptr;
    QLabel* Label6 = nullptr;
    QLineEdit* eMode = nullptr;
    QPushButton* bMode = nullptr;
    QPushButton* bDT = nullptr;
    QLabel* labBright = nullptr;
    QSlider* tbBright = nullptr;
    QPushButton* bBright = nullptr;
    TLogView* Debug = nullptr;

    TComPort ComPort1;

    // The log's writer, with the received lines still waiting for it.
    const TLogSink& CommandLog() const;
    // ComPort1's event watcher on the event loop.
    const TPortNotifier& PortEvents() const;
    // The write that keeps the window alive while a frame goes out.
    TWriteWait& FrameWrites() const;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void BindEvents();
    // Runs one handler of the window, through the error box's guard.
    void Handle(const std::function<void()>& handler);
    // The window's sign that a frame is being sent.
    void ShowSending(bool shown, qsizetype bytes);
    void NameOpenFailure(const std::function<void()>& opening);
    // The error box's text for a write that ran out of time after the device
    // took `taken` of `bytes` bytes.
    std::string WriteTimedOutMessage(std::size_t bytes, int taken) const;
    void ProtoTextEdited();
    std::int32_t Addr() const;

    bool centred_ = false;
    bool sendingShown_ = false;
    // Declared after ComPort1, so destroyed before it.
    std::unique_ptr<TLogSink> log_;
    std::unique_ptr<TPortNotifier> portEvents_;
    std::unique_ptr<TWriteWait> writes_;
};

// The one main window, while it exists.
extern TForm1* Form1;

}  // namespace brevikon
