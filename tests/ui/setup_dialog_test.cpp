// SPDX-License-Identifier: GPL-3.0-or-later
// The setup dialog on its own: its texts, lists, preselection, keys and
// buttons, and ShowSetupDialog storing (or not) what was chosen.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QStringList>
#include <stdexcept>

#include "dialog_support.h"
#include "ui/Application.h"
#include "ui_support.h"

namespace brevikon::test {
namespace {

// Tests the setup dialog at two levels. The SetupDialogTest cases build a TSetupDialog directly
// from a port list and the PortSetupOf a TComPort, then inspect its widgets, focus order and
// result. The ShowSetupDialogTest cases run ShowSetupDialog inside WithSetupDialog, whose second
// callback receives the open dialog, makes choices and dismisses it; the TComPort is examined
// afterwards. The names in kPorts are already in the text order the dialog uses, with COM10 before
// COM2, so the expected rows can repeat them as they stand.
const std::vector<std::string> kPorts = {"/dev/ttyUSB0", "COM1", "COM10", "COM2"};

// Collects the rows from top to bottom, so a single comparison covers their texts, order and
// number.
QStringList Items(const QComboBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
    return items;
}

// Lets a table row hold a whole list in one literal: "5|6|7|8" becomes four items. An item must
// therefore not contain the bar itself.
QStringList Split(const char* items) {
    return QString::fromUtf8(items).split(QLatin1Char('|'));
}

TEST(SetupDialogTest, CaptionListsAndButtons) {
    TComPort port;
    TSetupDialog dialog(kPorts, PortSetupOf(port));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Setup"));
    EXPECT_TRUE(dialog.isModal());

    const auto groups = dialog.findChildren<QGroupBox*>();
    ASSERT_EQ(groups.size(), 1);
    const QGroupBox* group = groups.front();
    EXPECT_EQ(group->title(), QStringLiteral(" Settings "));

    // One expected row of the dialog. The list pointer belongs to the dialog built above, so the
    // table is of use only while that dialog lives.
    struct Row {
        QComboBox* list;
        const char* label;
        const char* items;
        const char* preselected;
    };
    // The rows stand in the order expected on screen, which the loop below relies on. The
    // preselected texts are the settings of a TComPort that nobody has changed.
    const Row rows[] = {
        {dialog.cbPort, "Port", "/dev/ttyUSB0|COM1|COM10|COM2", "COM1"},
        {dialog.cbBaudRate, "Baud rate",
         "Custom|110|300|600|1200|2400|4800|9600|14400|19200|38400|56000|57600|115200|128000|"
         "256000",
         "9600"},
        {dialog.cbDataBits, "Data bits", "5|6|7|8", "8"},
        {dialog.cbStopBits, "Stop bits", "1|1.5|2", "1"},
        {dialog.cbParity, "Parity", "None|Odd|Even|Mark|Space", "None"},
        {dialog.cbFlowControl, "Flow control", "Hardware|Software|None|Custom", "None"},
    };
    // The layout gives the widgets their final places only once the dialog is shown, and the
    // position checks below need those.
    dialog.show();
    QApplication::processEvents();

    // Starts below any valid coordinate, so that the first list passes even at the very top.
    int lastTop = -1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ASSERT_NE(row.list, nullptr);
        EXPECT_TRUE(group->isAncestorOf(row.list));
        EXPECT_FALSE(row.list->isEditable());
        EXPECT_EQ(Items(row.list), Split(row.items));
        EXPECT_EQ(row.list->currentText(), QString::fromUtf8(row.preselected));
        // One above the other, in this order, each with its own label.
        const int top = row.list->mapTo(&dialog, QPoint(0, 0)).y();
        EXPECT_GT(top, lastTop);
        lastTop = top;
        const QLabel* label = nullptr;
        for (const QLabel* l : group->findChildren<QLabel*>()) {
            // Finds the label by its buddy link and not by its place, so the check also covers the
            // link that a label's shortcut key would use.
            if (l->buddy() == row.list) label = l;
        }
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(row.label));
    }

    EXPECT_EQ(dialog.bOk->text(), QStringLiteral("OK"));
    EXPECT_EQ(dialog.bCancel->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(dialog.bOk->isDefault());
    EXPECT_FALSE(dialog.bCancel->isDefault());
    // The group's geometry is in its parent's coordinates, so comparing it with a position mapped
    // to the dialog relies on the group sitting directly in the dialog.
    EXPECT_GT(dialog.bOk->mapTo(&dialog, QPoint(0, 0)).y(), group->geometry().bottom());
    EXPECT_EQ(dialog.findChildren<QPushButton*>().size(), 2);

    // Centred on the screen.
    const QRect screen = dialog.screen()->geometry();
    const QRect frame = dialog.frameGeometry();
    // One pixel of slack, since the centre of a QRect is rounded to whole pixels.
    EXPECT_LE(std::abs(frame.center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(frame.center().y() - screen.center().y()), 1);
}

TEST(SetupDialogTest, TabVisitsTheSixListsThenOkThenCancel) {
    TComPort port;
    TSetupDialog dialog(kPorts, PortSetupOf(port));
    dialog.show();
    // The keys below go to QApplication::focusWidget(), which is null unless a window of the
    // application is active.
    dialog.activateWindow();
    QApplication::processEvents();
    // cbPort stands at both ends so that the step from Cancel round to the first list is tested
    // too.
    const QWidget* order[] = {dialog.cbPort,     dialog.cbBaudRate, dialog.cbDataBits,
                              dialog.cbStopBits, dialog.cbParity,   dialog.cbFlowControl,
                              dialog.bOk,        dialog.bCancel,    dialog.cbPort};
    ASSERT_EQ(QApplication::focusWidget(), dialog.cbPort);
    for (std::size_t i = 1; i < std::size(order); ++i) {
        SendKey(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << "tab " << i;
    }
    // Counts down with an unsigned index: of the 9 entries the body sees 7 to 0, because the test
    // compares before it decrements. The first back-tab thus goes from cbPort to Cancel.
    for (std::size_t i = std::size(order) - 1; i-- > 0;) {
        SendKey(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << "back-tab " << i;
    }
}

// The list item shown for the present settings, the flow-control item
// derived from the switches.
TEST(SetupDialogTest, PreselectsThePresentSettings) {
    // A change to a fresh port and the item it should lead to. The list is a pointer to member
    // because the dialog is created only later, in the loop.
    struct Case {
        const char* what;
        std::function<void(TComPort&)> set;
        QComboBox* TSetupDialog::*list;
        const char* shown;  // nullptr: no item
    };
    // Turns a change of some switches into a change of the port: it reads the present flow
    // control, alters it and writes it back, so the switches not named keep their values. The
    // change is captured by value, since the returned lambda outlives this call.
    const auto flow = [](auto change) {
        return [change](TComPort& port) {
            TComFlowControl f = port.FlowControl();
            change(f);
            port.SetFlowControl(f);
        };
    };
    // In the flow rows, RTS handshake with CTS flow reads as "Hardware" and XON/XOFF in both
    // directions as "Software". A part of either, such as XonXoffOut alone, or a mixture of the
    // two, reads as "Custom".
    const Case cases[] = {
        {"listed port", [](TComPort& p) { p.SetPort("COM10"); }, &TSetupDialog::cbPort, "COM10"},
        {"port not listed", [](TComPort& p) { p.SetPort("/dev/pts/77"); }, &TSetupDialog::cbPort,
         nullptr},
        {"custom rate", [](TComPort& p) { p.SetBaudRate(brCustom); }, &TSetupDialog::cbBaudRate,
         "Custom"},
        {"256000", [](TComPort& p) { p.SetBaudRate(br256000); }, &TSetupDialog::cbBaudRate,
         "256000"},
        {"5 bits", [](TComPort& p) { p.SetDataBits(dbFive); }, &TSetupDialog::cbDataBits, "5"},
        {"1.5 stop bits", [](TComPort& p) { p.SetStopBits(sbOne5StopBits); },
         &TSetupDialog::cbStopBits, "1.5"},
        {"space parity", [](TComPort& p) { p.SetParity(prSpace); }, &TSetupDialog::cbParity,
         "Space"},
        {"hardware", flow([](TComFlowControl& f) {
             f.ControlRTS = rtsHandshake;
             f.OutCTSFlow = true;
         }),
         &TSetupDialog::cbFlowControl, "Hardware"},
        {"software", flow([](TComFlowControl& f) { f.XonXoffIn = f.XonXoffOut = true; }),
         &TSetupDialog::cbFlowControl, "Software"},
        {"XON/XOFF one way", flow([](TComFlowControl& f) { f.XonXoffOut = true; }),
         &TSetupDialog::cbFlowControl, "Custom"},
        {"RTS on", flow([](TComFlowControl& f) { f.ControlRTS = rtsEnable; }),
         &TSetupDialog::cbFlowControl, "Custom"},
        {"handshake with XON/XOFF", flow([](TComFlowControl& f) {
             f.ControlRTS = rtsHandshake;
             f.OutCTSFlow = true;
             f.XonXoffIn = true;
         }),
         &TSetupDialog::cbFlowControl, "Custom"},
        {"DTR on, DSR flow", flow([](TComFlowControl& f) {
             // The DTR and DSR switches do not count towards the item: with both changed the list
             // still shows "None".
             f.ControlDTR = dtrEnable;
             f.OutDSRFlow = true;
         }),
         &TSetupDialog::cbFlowControl, "None"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TComPort port;
        c.set(port);
        TSetupDialog dialog(kPorts, PortSetupOf(port));
        // Member access binds tighter than the pointer-to-member operator, so this reads as
        // dialog.*(c.list).
        const QComboBox* list = dialog.*c.list;
        if (c.shown) {
            EXPECT_EQ(list->currentText(), QString::fromUtf8(c.shown));
        } else {
            // A present port name missing from the list is not replaced by some other row; nothing
            // is selected.
            EXPECT_EQ(list->currentIndex(), -1);
        }
    }
}

TEST(SetupDialogTest, EscapeDoesNothingEnterIsOkCloseBoxCancels) {
    TComPort port;
    {
        TSetupDialog dialog(kPorts, PortSetupOf(port));
        dialog.show();
        dialog.activateWindow();
        QApplication::processEvents();
        // QDialog by default rejects on Escape. It is sent to the widget with the focus and to a
        // list, because a key that a child ignores travels up to the dialog.
        SendKey(QApplication::focusWidget(), Qt::Key_Escape);
        SendKey(dialog.cbParity, Qt::Key_Escape);
        QApplication::processEvents();
        EXPECT_TRUE(dialog.isVisible());

        // A closed list that is not editable passes Enter on to the dialog, which then clicks its
        // default button, OK.
        SendKey(dialog.cbParity, Qt::Key_Return);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    {
        // A new dialog, as the first one has already been accepted and hidden.
        TSetupDialog dialog(kPorts, PortSetupOf(port));
        dialog.show();
        QApplication::processEvents();
        dialog.close();  // what the close box does
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
}

TEST(ShowSetupDialogTest, OkStoresEveryChoice) {
    TComPort port;
    // True when the dialog did open. Without that check a callback that never ran would show up
    // only as wrong port settings.
    const bool shown =
        WithSetupDialog([&] { ShowSetupDialog(port, nullptr, [] { return kPorts; }); },
                        [](TSetupDialog& d) {
                            Pick(d.cbPort, "COM10");
                            Pick(d.cbBaudRate, "19200");
                            Pick(d.cbDataBits, "7");
                            Pick(d.cbStopBits, "2");
                            Pick(d.cbParity, "Even");
                            Pick(d.cbFlowControl, "Hardware");
                            d.bOk->click();
                        });
    ASSERT_TRUE(shown);
    EXPECT_EQ(port.Port(), "COM10");
    EXPECT_EQ(port.BaudRate(), br19200);
    EXPECT_EQ(port.DataBits(), dbSeven);
    EXPECT_EQ(port.StopBits(), sbTwoStopBits);
    EXPECT_EQ(port.Parity(), prEven);
    // The reverse of the preselection: "Hardware" is stored as RTS handshake plus CTS flow, with
    // XON/XOFF off in both directions.
    EXPECT_EQ(port.FlowControl().ControlRTS, rtsHandshake);
    EXPECT_TRUE(port.FlowControl().OutCTSFlow);
    EXPECT_FALSE(port.FlowControl().XonXoffIn || port.FlowControl().XonXoffOut);
    // Storing the settings must not open the port.
    EXPECT_FALSE(port.Connected());
}

// The port layer lists numbers by value; the dialog lists the names as
// text, without regard to case.
TEST(ShowSetupDialogTest, PortsAreListedAsText) {
    TComPort port;
    ASSERT_TRUE(WithSetupDialog(
        [&] {
            ShowSetupDialog(port, nullptr, [] {
                return std::vector<std::string>{"com1", "COM2", "COM10", "/dev/ttyUSB2",
                                                "/dev/ttyUSB10"};
            });
        },
        [](TSetupDialog& d) {
            QStringList items;
            for (int i = 0; i < d.cbPort->count(); ++i) items << d.cbPort->itemText(i);
            // Compared character by character, "ttyUSB10" comes before "ttyUSB2" and "COM10"
            // before "COM2", because '1' is less than '2'. Ignoring case puts "com1" ahead of
            // "COM10"; by plain character codes it would come last.
            EXPECT_EQ(items.join('|'), "/dev/ttyUSB10|/dev/ttyUSB2|com1|COM10|COM2");
            d.bCancel->click();
        }));
}

// With no port chosen (an empty list, or a present name that is not
// listed), OK keeps the present name and stores the rest.
TEST(ShowSetupDialogTest, NoPortChosenKeepsThePresentName) {
    // The two ways to end up with no row selected: nothing to list, and a list without the present
    // name.
    for (const std::vector<std::string>& ports : {std::vector<std::string>{}, kPorts}) {
        TComPort port;
        port.SetPort("/dev/pts/77");
        ASSERT_TRUE(WithSetupDialog([&] { ShowSetupDialog(port, nullptr, [&] { return ports; }); },
                                    [](TSetupDialog& d) {
                                        EXPECT_EQ(d.cbPort->currentIndex(), -1);
                                        // Differs from the preselected 9600, so the check after OK
                                        // can tell that the other settings were stored although no
                                        // port was.
                                        Pick(d.cbBaudRate, "Custom");
                                        d.bOk->click();
                                    }));
        EXPECT_EQ(port.Port(), "/dev/pts/77");
        EXPECT_EQ(port.BaudRate(), brCustom);
    }
}

TEST(ShowSetupDialogTest, CancelOrCloseBoxChangesNothing) {
    // Both ways out must behave alike; each gets a port of its own, so that nothing carries over
    // from the first.
    const std::function<void(TSetupDialog&)> dismiss[] = {
        [](TSetupDialog& d) { d.bCancel->click(); },
        [](TSetupDialog& d) { d.close(); },
    };
    for (const auto& how : dismiss) {
        TComPort port;
        TComFlowControl flow;
        flow.ControlDTR = dtrEnable;
        // A one-way setting is one that no named item stands for, so it would be lost if the port
        // were rewritten from a chosen item.
        flow.XonXoffOut = true;  // "Custom"
        port.SetFlowControl(flow);
        const TPortSetup before = PortSetupOf(port);
        ASSERT_TRUE(WithSetupDialog([&] { ShowSetupDialog(port, nullptr, [] { return kPorts; }); },
                                    [&](TSetupDialog& d) {
                                        // Every list is moved off its preselected item, so that
                                        // any choice stored by mistake shows in the comparison
                                        // below.
                                        Pick(d.cbPort, "COM2");
                                        Pick(d.cbBaudRate, "110");
                                        Pick(d.cbDataBits, "5");
                                        Pick(d.cbStopBits, "1.5");
                                        Pick(d.cbParity, "Mark");
                                        Pick(d.cbFlowControl, "Software");
                                        how(d);
                                    }));
        EXPECT_EQ(PortSetupOf(port), before);
        // The switches are compared as well, since several different combinations all read as
        // "Custom".
        EXPECT_EQ(port.FlowControl(), flow);
    }
}

// A port list that cannot be read: the error reaches the error box through
// the guard and no dialog opens.
TEST(ShowSetupDialogTest, UnreadablePortListShowsRegistryError) {
    TComPort port;
    bool dialogSeen = false;
    // The nesting matters: RunGuarded is innermost, so the exception becomes an error box before
    // it can unwind WithSetupDialog, which then still returns whether a dialog was seen.
    // DismissErrorBox surrounds both to catch and close that box.
    const SeenBox box = DismissErrorBox([&] {
        dialogSeen = WithSetupDialog(
            [&] {
                RunGuarded([&] {
                    // The return type has to be spelled out, because a lambda that only throws
                    // would be deduced to return void.
                    ShowSetupDialog(port, nullptr, []() -> std::vector<std::string> {
                        // The second argument is the code that reappears in the text of the box,
                        // "win error code: 13".
                        throw EComPort(kErrRegistry, 13);
                    });
                });
            },
            [](TSetupDialog&) {});
    });
    EXPECT_FALSE(dialogSeen);
    EXPECT_TRUE(box.shown);
    EXPECT_EQ(box.text, QStringLiteral("Registry error (win error code: 13)"));
    // The port still equals a newly made one, so the failure left no partial change behind.
    EXPECT_EQ(PortSetupOf(port), PortSetupOf(TComPort()));
}

}  // namespace
}  // namespace brevikon::test
