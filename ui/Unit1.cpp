// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Unit1.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSlider>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <utility>
#include <unordered_map>
#include <variant>
#include <vector>

#include "link/rx_line.h"
#include "logview/LogSink.h"
#include "logview/LogView.h"
#include "protocol/commands.h"
#include "protocol/cp1251.h"
#include "protocol/fields.h"
#include "protocol/frame.h"
#include "ui/Application.h"
#include "ui/ComLed.h"
#include "ui/PortNotifier.h"
#include "ui/SetupDialog.h"
#include "ui/SingleLine.h"
#include "ui/WriteWait.h"

namespace brevikon {

TForm1* Form1 = nullptr;

namespace {

constexpr int kClientWidth = 553;
constexpr int kClientHeight = 241;
constexpr int kHintShowMs = 2500;
constexpr int kBrightAuto = 101;

// The control a layout row creates; its kind follows from the member's type.
using ControlMember = std::variant<QPushButton * TForm1::*, QLineEdit * TForm1::*,
                                   QLabel * TForm1::*, QComboBox * TForm1::*, QSlider * TForm1::*,
                                   TLogView * TForm1::*, TComLed * TForm1::*>;

using ClickHandler = void (TForm1::*)(QObject*);

struct ControlRow {
    ControlMember member;
    const char* name;
    // A label keeps only its place: it sizes itself to its caption in the
    // font at hand.
    int left, top, width, height;
    const char* text;    // caption or initial text
    const char* hint;    // nullptr: no tooltip
    int tab;             // place in the tab order; -1: not a tab stop
    ClickHandler click;  // buttons: the OnClick handler
};

// The window's layout, one row per control, in pixels of the client area.
const ControlRow kLayout[] = {
    {&TForm1::bSetCfg, "bSetCfg", 0, 1, 46, 17, "SetCfg", "Установить конфигурацию", 24,
     &TForm1::bSetCfgClick},
    {&TForm1::eCfgAddr, "eCfgAddr", 48, 0, 25, 17, "15", "Новый адрес", 25, nullptr},
    {&TForm1::eCfgMode, "eCfgMode", 72, 0, 20, 17, "0", "Новый режим", 26, nullptr},
    {&TForm1::bR, "bR", 94, 1, 25, 17, "RST", "Сброс табло", 27, &TForm1::bRClick},
    {&TForm1::bConfig, "bConfig", 119, 1, 49, 17, "Config", "Параметры порта", 0,
     &TForm1::bConfigClick},
    {&TForm1::bOpen, "bOpen", 168, 1, 49, 17, "Open", "Открыть порт", 1, &TForm1::bOpenClick},
    {&TForm1::ComLed1, "ComLed1", 218, -3, 25, 25, nullptr, nullptr, -1, nullptr},
    {&TForm1::bClear, "bClear", 241, 1, 65, 17, "bClear", nullptr, 38, &TForm1::bClearClick},

    {&TForm1::Label1, "Label1", 0, 24, 31, 13, "ADDR", nullptr, -1, nullptr},
    {&TForm1::eAddr, "eAddr", 48, 24, 25, 17, "15", "Адрес табло", 2, nullptr},
    {&TForm1::cbProto, "cbProto", 80, 24, 161, 21, "cbProto", "Протокол", 18, nullptr},

    {&TForm1::Label2, "Label2", 0, 48, 33, 13, "RNUM", nullptr, -1, nullptr},
    {&TForm1::eRNUM, "eRNUM", 48, 48, 49, 17, "0", "Индекс RNUM", 3, nullptr},
    {&TForm1::eRNUMval, "eRNUMval", 96, 48, 73, 17, "0", "Значение RNUM", 4, nullptr},
    {&TForm1::bRNUM, "bRNUM", 176, 48, 65, 17, "RNUM", "Задать RNUM", 13, &TForm1::bRNUMClick},
    {&TForm1::bRNG, "bRNG", 241, 48, 65, 17, "RNG", nullptr, 35, &TForm1::bRNGClick},

    {&TForm1::Label8, "Label8", 0, 66, 39, 13, "EENUM", nullptr, -1, nullptr},
    {&TForm1::eEENUM, "eEENUM", 48, 66, 49, 17, "0", "Индекс RNUM", 33, nullptr},
    {&TForm1::eEENUMval, "eEENUMval", 96, 66, 73, 17, "0", "Значение RNUM", 34, nullptr},
    {&TForm1::bEENUM, "bEENUM", 176, 66, 65, 17, "EENUM", nullptr, 32, &TForm1::bEENUMClick},
    {&TForm1::bEENG, "bEENG", 241, 66, 65, 17, "EENG", nullptr, 36, &TForm1::bEENGClick},

    {&TForm1::Label3, "Label3", 0, 84, 40, 13, "NVNUM", nullptr, -1, nullptr},
    {&TForm1::eNVNUM, "eNVNUM", 48, 84, 49, 17, "0", "Индекс NVNUM", 5, nullptr},
    {&TForm1::eNVNUMval, "eNVNUMval", 96, 84, 73, 17, "0", "Значение NVNUM", 6, nullptr},
    {&TForm1::bNVNUM, "bNVNUM", 176, 84, 65, 17, "NVNUM", "Задать NVNUM", 14, &TForm1::bNVNUMClick},
    {&TForm1::bNVNG, "bNVNG", 241, 84, 65, 17, "NVNG", nullptr, 37, &TForm1::bNVNGClick},

    {&TForm1::Label10, "Label10", 0, 102, 43, 13, "EECNST", nullptr, -1, nullptr},
    {&TForm1::eEECONST, "eEECONST", 48, 102, 49, 17, "0", nullptr, 43, nullptr},
    {&TForm1::eEECONSTval, "eEECONSTval", 96, 102, 73, 17, "0", nullptr, 44, nullptr},
    {&TForm1::bEECONST, "bEECONST", 176, 102, 65, 17, "EECONST", nullptr, 45,
     &TForm1::bEECONSTClick},
    {&TForm1::bEECONSTG, "bEECONSTG", 241, 102, 65, 17, "EECONSTG", nullptr, 46,
     &TForm1::bEECONSTGClick},

    {&TForm1::Label4, "Label4", 0, 120, 30, 13, "RSTR", nullptr, -1, nullptr},
    {&TForm1::eRSTR, "eRSTR", 48, 120, 25, 17, "0", "Индекс RSTR", 7, nullptr},
    {&TForm1::eRSTRprf, "eRSTRprf", 72, 120, 25, 17, "0", "Профиль отображения", 11, nullptr},
    {&TForm1::eRSTRval, "eRSTRval", 96, 120, 73, 17, "0", "Значение RSTR", 8, nullptr},
    {&TForm1::bRSTR, "bRSTR", 176, 120, 65, 17, "RSTR", "Задать RSTR", 15, &TForm1::bRSTRClick},

    {&TForm1::Label9, "Label9", 0, 138, 37, 13, "RSTRS", nullptr, -1, nullptr},
    {&TForm1::eRSTRS, "eRSTRS", 48, 138, 25, 17, "0", nullptr, 39, nullptr},
    {&TForm1::eRSTRSprf, "eRSTRSprf", 72, 138, 25, 17, "0", nullptr, 40, nullptr},
    {&TForm1::eRSTRSval, "eRSTRSval", 96, 138, 73, 17, "0", nullptr, 41, nullptr},
    {&TForm1::bRSTRS, "bRSTRS", 176, 138, 65, 17, "RSTRS", nullptr, 42, &TForm1::bRSTRSClick},

    {&TForm1::Label5, "Label5", 0, 156, 37, 13, "NVSTR", nullptr, -1, nullptr},
    {&TForm1::eNVSTR, "eNVSTR", 48, 156, 25, 17, "0", "Индекс NVSTR", 9, nullptr},
    {&TForm1::eNVSTRprf, "eNVSTRprf", 72, 156, 25, 17, "0", "Профиль отображения", 12, nullptr},
    {&TForm1::eNVSTRval, "eNVSTRval", 96, 156, 73, 17, "0", "Значение NVSTR", 10, nullptr},
    {&TForm1::bNVSTR, "bNVSTR", 176, 156, 65, 17, "NVSTR", "Задать NVSTR", 16,
     &TForm1::bNVSTRClick},

    {&TForm1::Label7, "Label7", 0, 174, 36, 13, "EESTR", nullptr, -1, nullptr},
    {&TForm1::eEESTR, "eEESTR", 48, 174, 25, 17, "0", "Индекс NVSTR", 28, nullptr},
    {&TForm1::eEESTRprf, "eEESTRprf", 72, 174, 25, 17, "0", "Профиль отображения", 29, nullptr},
    {&TForm1::eEESTRval, "eEESTRval", 96, 174, 73, 17, "0", "Значение NVSTR", 30, nullptr},
    {&TForm1::bEESTR, "bEESTR", 176, 174, 65, 17, "EESTR", "Задать NVSTR", 31,
     &TForm1::bEESTRClick},

    {&TForm1::Label6, "Label6", 0, 192, 27, 13, "Mode", nullptr, -1, nullptr},
    {&TForm1::eMode, "eMode", 48, 192, 49, 17, "0", "Номер режима", 19, nullptr},
    {&TForm1::bMode, "bMode", 97, 193, 72, 16, "Mode", "Задать режим", 21, &TForm1::bModeClick},
    {&TForm1::bDT, "bDT", 176, 192, 65, 17, "DT", "Синхронизировать дату и время", 20,
     &TForm1::bDTClick},

    {&TForm1::labBright, "labBright", 0, 216, 24, 13, "Авто", nullptr, -1, nullptr},
    {&TForm1::tbBright, "tbBright", 32, 216, 142, 25, nullptr, nullptr, 23, nullptr},
    {&TForm1::bBright, "bBright", 176, 216, 65, 17, "Bright", "Задать яркость", 22,
     &TForm1::bBrightClick},

    {&TForm1::Debug, "Debug", 312, 0, 241, 241, nullptr, "Лог команд", 17, nullptr},
};

QString Utf8(const char* text) {
    return QString::fromUtf8(text);
}

// Per kind: what the layout sets beyond name, place, size and hint.
void Configure(QPushButton* button, const ControlRow& row) {
    button->setText(Utf8(row.text));
    // Enter presses the button that has the focus, and only that one.
    button->setAutoDefault(true);
}

// Free text of any length: the toolkit's default limit would cut long texts.
constexpr int kNoLengthLimit = std::numeric_limits<int>::max();

void Configure(QLineEdit* edit, const ControlRow& row) {
    edit->setMaxLength(kNoLengthLimit);
    MakeSingleLine(edit);
    edit->setText(Utf8(row.text));
    // A flat single-line frame; neighbouring boxes overlap by a pixel so
    // their frames coincide.
    edit->setStyleSheet(
        QStringLiteral("QLineEdit { border: 1px solid palette(shadow); padding: 0px 1px; "
                       "background: palette(base); }"));
}

void Configure(QLabel* label, const ControlRow& row) {
    label->setText(Utf8(row.text));
    label->adjustSize();  // labels size themselves to their caption
}

void Configure(QComboBox* combo, const ControlRow& row) {
    combo->setEditable(true);
    combo->addItems({QStringLiteral("NONE"), QStringLiteral("ZARVO_CS8"),
                     QStringLiteral("ZARVO_NO_CS"), QStringLiteral("ZARVO_CRC16")});
    combo->setMaxVisibleItems(8);
    combo->lineEdit()->setMaxLength(kNoLengthLimit);
    MakeSingleLine(combo->lineEdit());
    // Typing must never pick or add an item: no completion, no insertion,
    // and neither Enter nor leaving the field matches the text to an item
    // (the combo box does both through these two signals of its line edit).
    combo->setCompleter(nullptr);
    combo->setInsertPolicy(QComboBox::NoInsert);
    QObject::disconnect(combo->lineEdit(), &QLineEdit::returnPressed, combo, nullptr);
    QObject::disconnect(combo->lineEdit(), &QLineEdit::editingFinished, combo, nullptr);
    combo->setCurrentIndex(-1);
    combo->setEditText(Utf8(row.text));
}

void Configure(QSlider* slider, const ControlRow&) {
    slider->setOrientation(Qt::Horizontal);
    slider->setRange(0, kBrightAuto);
    slider->setSingleStep(1);
    slider->setPageStep(2);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(10);
    slider->setValue(kBrightAuto);
}

// The log box wraps its lines, has no scroll bars, takes typing and Enter,
// and lets Tab move on to the next control.
void Configure(TLogView* log, const ControlRow&) {
    log->setFrameStyle(QFrame::Box | QFrame::Plain);
    log->setLineWidth(1);
    log->SetErrorReport(ShowErrorBox);
}

void Configure(TComLed*, const ControlRow&) {}

std::string BoxBytes(const QLineEdit* box) {
    return Utf8ToCp1251(box->text().toStdString());
}

// A command's text field in the board's character set. A character that
// Windows-1251 lacks would go out as '?', a frame the operator did not type:
// the error box names it and its field, and nothing is logged or sent.
std::string TextFieldBytes(const QLineEdit* box, const char* field) {
    static const std::unordered_map<char32_t, char> kBytes = [] {
        std::unordered_map<char32_t, char> bytes;
        for (int b = 0; b < 256; ++b) {
            if (b == 0x98) continue;  // unassigned
            bytes.emplace(Cp1251ToUnicode(static_cast<unsigned char>(b)), static_cast<char>(b));
        }
        return bytes;
    }();
    std::string out;
    const QString text = box->text();
    out.reserve(static_cast<std::size_t>(text.size()));
    for (const char32_t c : text.toUcs4()) {
        const auto found = kBytes.find(c);
        if (found == kBytes.end()) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
            throw std::runtime_error(std::string(field) + ": " + code +
                                     " has no Windows-1251 byte");
        }
        out += found->second;
    }
    return out;
}

std::int32_t BoxInt(const QLineEdit* box) {
    return FieldToInt(BoxBytes(box));
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Brevikon (v0.9 от 05.02.2021г.)"));
    // A fixed-size frame whose only button is the close box. Windows gives a
    // window a sizing frame unless told it is of fixed size (the size limits
    // alone keep Windows itself from resizing it, but not a window manager
    // under wine); elsewhere the size limits say it.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setAttribute(Qt::WA_QuitOnClose);
    setFixedSize(kClientWidth, kClientHeight);

    std::vector<std::pair<int, QWidget*>> tabStops;
    for (const ControlRow& row : kLayout) {
        QWidget* control = std::visit(
            [&]<class W>(W* TForm1::*member) -> QWidget* {
                W* created = new W(this);
                this->*member = created;
                // Configured right away, so that a control's own children
                // (the selector's line edit) follow it in
                // the focus chain.
                Configure(created, row);
                return created;
            },
            row.member);
        control->setObjectName(QLatin1String(row.name));
        if (!qobject_cast<QLabel*>(control)) {
            control->setGeometry(row.left, row.top, row.width, row.height);
        } else {
            control->move(row.left, row.top);
        }
        if (row.hint) {
            control->setToolTip(Utf8(row.hint));
            control->setToolTipDuration(kHintShowMs);
        }
        if (row.tab >= 0) tabStops.emplace_back(row.tab, control);
    }

    std::sort(tabStops.begin(), tabStops.end());
    for (std::size_t i = 1; i < tabStops.size(); ++i) {
        QWidget::setTabOrder(tabStops[i - 1].second, tabStops[i].second);
    }

    log_ = std::make_unique<TLogSink>(Debug);
    portEvents_ = std::make_unique<TPortNotifier>(ComPort1);
    writes_ = std::make_unique<TWriteWait>(this, ComPort1, *portEvents_);
    connect(writes_.get(), &TWriteWait::Sending, this, &TForm1::ShowSending);
    // The lamp follows every opening and closing at once.
    connect(portEvents_.get(), &TPortNotifier::ConnectionChanged, ComLed1, &TComLed::SetState);
    ComPort1.SetOnRxChar([this](TComPort& sender, int count) { ComPort1RxChar(sender, count); });

    // Bound only now: the slider's position and the selector's text above
    // raise no change event.
    BindEvents();
}

TForm1::~TForm1() {
    if (Form1 == this) Form1 = nullptr;
    if (sendingShown_) QApplication::restoreOverrideCursor();
}

void TForm1::Handle(const std::function<void()>& handler) {
    writes_->HandlerStarted();
    RunGuarded(handler);
    writes_->HandlerEnded();
}

// The lamp turns amber, the pointer shows that the window is busy but takes
// input, and the log's corner says what goes out.
void TForm1::ShowSending(bool shown, qsizetype bytes) {
    if (shown == sendingShown_) return;
    sendingShown_ = shown;
    ComLed1->SetSending(shown);
    if (shown) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        Debug->SetNotice(bytes == 1 ? tr("Sending 1 byte to %1…").arg(QString::fromStdString(ComPort1.Port()))
                                    : tr("Sending %1 bytes to %2…")
                                          .arg(bytes)
                                          .arg(QString::fromStdString(ComPort1.Port())));
    } else {
        QApplication::restoreOverrideCursor();
        Debug->SetNotice(QString());
    }
}

void TForm1::BindEvents() {
    for (const ControlRow& row : kLayout) {
        if (!row.click) continue;
        const auto button = std::get<QPushButton * TForm1::*>(row.member);
        QPushButton* sender = this->*button;
        const ClickHandler handler = row.click;
        connect(sender, &QPushButton::clicked, this,
                [this, sender, handler] { Handle([&] { (this->*handler)(sender); }); });
    }
    connect(cbProto, &QComboBox::activated, this,
            [this] { Handle([this] { cbProtoChange(cbProto); }); });
    connect(cbProto->lineEdit(), &QLineEdit::textEdited, this,
            [this] { Handle([this] { ProtoTextEdited(); }); });
    connect(tbBright, &QSlider::valueChanged, this,
            [this] { Handle([this] { tbBrightChange(tbBright); }); });
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    Handle([this] { FormShow(this); });
    if (!centred_) {
        centred_ = true;
        const QRect screenArea = screen()->geometry();
        const QSize outer = frameGeometry().size();
        move(screenArea.x() + std::max(0, (screenArea.width() - outer.width()) / 2),
             screenArea.y() + std::max(0, (screenArea.height() - outer.height()) / 2));
        bConfig->setFocus(Qt::ActiveWindowFocusReason);
    }
}

void TForm1::LogAdd(const std::string& cp1251Line) {
    log_->Add(cp1251Line);
}

void TForm1::LogClear() {
    log_->Clear();
}

const TLogSink& TForm1::CommandLog() const {
    return *log_;
}

const TPortNotifier& TForm1::PortEvents() const {
    return *portEvents_;
}

TWriteWait& TForm1::FrameWrites() const {
    return *writes_;
}

void TForm1::IssueCommand(const std::string& body) {
    const Frame frame = CompleteFrame(body, CurrentProto);
    LogAdd(frame.logLine);
    if (!ComPort1.Connected()) return;
    const int taken = writes_->Write(frame.wire);
    // Closed meanwhile: the count has been said, and the window goes.
    if (writes_->CloseRequested()) return;
    // A write cut short by its time-out (a board that stops reading, CTS
    // held off) is no success: the frame stays logged as what was meant to
    // go out, and the error box says how much of it the board took.
    if (static_cast<std::size_t>(taken) < frame.wire.size())
        throw std::runtime_error(WriteTimedOutMessage(frame.wire.size(), taken));
}

std::string TForm1::WriteTimedOutMessage(std::size_t bytes, int taken) const {
    const TComTimeouts& t = ComPort1.Timeouts();
    const long long limitMs =
        t.WriteTotalConstant +
        static_cast<long long>(t.WriteTotalMultiplier) * static_cast<long long>(bytes);
    return ComPort1.Port() + ": the write timed out after " + std::to_string(limitMs) +
           " ms; the board took " + std::to_string(taken) + " of " + std::to_string(bytes) +
           " bytes";
}

std::int32_t TForm1::Addr() const {
    return BoxInt(eAddr);
}

void TForm1::FormShow(QObject*) {
    cbProto->setCurrentIndex(pvCs8);
    cbProtoChange(this);
}

void TForm1::cbProtoChange(QObject*) {
    CurrentProto = cbProto->currentIndex();
}

// Typing leaves no item current, even when the text spells one: the combo box
// keeps its index while the text changes, so it is cleared here, keeping
// what the operator typed and where the cursor stands.
void TForm1::ProtoTextEdited() {
    QLineEdit* edit = cbProto->lineEdit();
    if (cbProto->currentIndex() != -1) {
        const QString text = edit->text();
        const int cursor = edit->cursorPosition();
        cbProto->setCurrentIndex(-1);
        edit->setText(text);
        edit->setCursorPosition(cursor);
    }
    cbProtoChange(cbProto);
}

void TForm1::tbBrightChange(QObject*) {
    const int position = tbBright->value();
    if (position == 0) {
        labBright->setText(QStringLiteral("Выкл"));
    } else if (position == kBrightAuto) {
        labBright->setText(QStringLiteral("Авто"));
    } else {
        labBright->setText(QString::number(position) + QLatin1Char('%'));
    }
    labBright->adjustSize();
}

void TForm1::bClearClick(QObject*) {
    LogClear();
}

// A port that cannot be opened: the error box keeps the component's line as
// it stands and says below it which device it was and why.
void TForm1::NameOpenFailure(const std::function<void()>& opening) {
    try {
        opening();
    } catch (const EComPort& error) {
        if (error.Text() != kErrOpen) throw;
        throw std::runtime_error(std::string(error.what()) + "\n" +
                                 OpenFailureLine(ComPort1.Port(), error.ErrorCode()));
    }
}

void TForm1::bConfigClick(QObject*) {
    NameOpenFailure([this] { ShowSetupDialog(ComPort1, this); });
}

void TForm1::bOpenClick(QObject*) {
    NameOpenFailure([this] { ComPort1.SetConnected(!ComPort1.Connected()); });
}

void TForm1::bRNUMClick(QObject*) {
    IssueCommand(ValueBody(Command::RNUM, Addr(), BoxInt(eRNUM), BoxInt(eRNUMval)));
}

void TForm1::bNVNUMClick(QObject*) {
    IssueCommand(ValueBody(Command::NVNUM, Addr(), BoxInt(eNVNUM), BoxInt(eNVNUMval)));
}

void TForm1::bEENUMClick(QObject*) {
    IssueCommand(ValueBody(Command::EENUM, Addr(), BoxInt(eEENUM), BoxInt(eEENUMval)));
}

void TForm1::bEECONSTClick(QObject*) {
    IssueCommand(ValueBody(Command::EECONST, Addr(), BoxInt(eEECONST), BoxInt(eEECONSTval)));
}

void TForm1::bRNGClick(QObject*) {
    IssueCommand(IndexBody(Command::RNG, Addr(), BoxInt(eRNUM)));
}

void TForm1::bNVNGClick(QObject*) {
    IssueCommand(IndexBody(Command::NVNG, Addr(), BoxInt(eNVNUM)));
}

void TForm1::bEENGClick(QObject*) {
    IssueCommand(IndexBody(Command::EENG, Addr(), BoxInt(eEENUM)));
}

void TForm1::bEECONSTGClick(QObject*) {
    IssueCommand(IndexBody(Command::EECONSTG, Addr(), BoxInt(eEECONST)));
}

void TForm1::bRSTRClick(QObject*) {
    IssueCommand(
        TextBody(Command::RSTR, Addr(), BoxInt(eRSTR), BoxInt(eRSTRprf), TextFieldBytes(eRSTRval, "RSTR text")));
}

void TForm1::bNVSTRClick(QObject*) {
    IssueCommand(
        TextBody(Command::NVSTR, Addr(), BoxInt(eNVSTR), BoxInt(eNVSTRprf), TextFieldBytes(eNVSTRval, "NVSTR text")));
}

void TForm1::bEESTRClick(QObject*) {
    IssueCommand(
        TextBody(Command::EESTR, Addr(), BoxInt(eEESTR), BoxInt(eEESTRprf), TextFieldBytes(eEESTRval, "EESTR text")));
}

void TForm1::bRSTRSClick(QObject*) {
    IssueCommand(
        TextBody(Command::RSTRS, Addr(), BoxInt(eRSTRS), BoxInt(eRSTRSprf), TextFieldBytes(eRSTRSval, "RSTRS text")));
}

void TForm1::bModeClick(QObject*) {
    IssueCommand(ModeBody(Addr(), BoxInt(eMode)));
}

void TForm1::bDTClick(QObject*) {
    IssueCommand(DtBody(Addr(), LocalTimeNow()));
}

void TForm1::bBrightClick(QObject*) {
    IssueCommand(BrightBody(Addr(), tbBright->value()));
}

void TForm1::bSetCfgClick(QObject*) {
    IssueCommand(SetCfgBody(Addr(), BoxInt(eCfgAddr), BoxInt(eCfgMode)));
}

void TForm1::bRClick(QObject*) {
    IssueCommand(RstBody(Addr()));
}

// Everything waiting is taken in this one event, a slice at a time rather
// than a byte at a time, so that a flood needs no buffer of its own size;
// the lines come out the same however the bytes are split.
void TForm1::ComPort1RxChar(TComPort&, int Count) {
    constexpr int kSlice = 64 * 1024;
    std::string slice;
    std::vector<std::string> lines;
    for (int left = Count; left > 0;) {
        slice.resize(static_cast<std::size_t>(std::min(left, kSlice)));
        const int got = ComPort1.Read(slice.data(), static_cast<int>(slice.size()));
        if (got <= 0) break;
        slice.resize(static_cast<std::size_t>(got));
        left -= got;
        lines.clear();
        AssembleRx(RxLine, slice, lines);
        log_->AddMany(lines);
    }
}

}  // namespace brevikon
