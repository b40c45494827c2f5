// SPDX-License-Identifier: GPL-3.0-or-later
// Settings that need no device: start values, the setup dialog's texts and
// flow-control derivation, port names, the failure message.
#include <gtest/gtest.h>

#include "link/serial_port.h"

namespace brevikon {
namespace {

// Checks the parts of TComPort and its helper functions that work on stored values, without
// opening a port. Each test builds its own objects, so none depends on another having run. The
// table tests walk an array of rows and compare a helper's answer with the expected column.
// FlowChoice and ApplyFlowChoice are tested as opposites: one reads a choice out of the switches,
// the other writes a choice into them. Expected values are literals, so a changed default or text
// has to be changed here too.
TEST(ComPortSettings, StartValues) {
    TComPort port;
    EXPECT_EQ(port.Port(), "COM1");
    EXPECT_EQ(port.BaudRate(), br9600);
    EXPECT_EQ(port.CustomBaudRate(), 9600);
    EXPECT_EQ(port.DataBits(), dbEight);
    EXPECT_EQ(port.StopBits(), sbOneStopBit);
    EXPECT_EQ(port.Parity(), prNone);
    EXPECT_EQ(port.FlowControl(), TComFlowControl{});
    EXPECT_FALSE(port.FlowControl().OutCTSFlow);
    EXPECT_FALSE(port.FlowControl().OutDSRFlow);
    EXPECT_EQ(port.FlowControl().ControlDTR, dtrDisable);
    EXPECT_EQ(port.FlowControl().ControlRTS, rtsDisable);
    EXPECT_FALSE(port.FlowControl().XonXoffOut);
    EXPECT_FALSE(port.FlowControl().XonXoffIn);
    EXPECT_EQ(FlowChoice(port.FlowControl()), fcNone);
    EXPECT_EQ(port.Buffer().InputSize, 1024);
    EXPECT_EQ(port.Buffer().OutputSize, 1024);
    EXPECT_EQ(port.Timeouts().ReadInterval, -1);
    EXPECT_EQ(port.Timeouts().ReadTotalMultiplier, 0);
    EXPECT_EQ(port.Timeouts().ReadTotalConstant, 0);
    EXPECT_EQ(port.Timeouts().WriteTotalMultiplier, 100);
    EXPECT_EQ(port.Timeouts().WriteTotalConstant, 1000);
    EXPECT_EQ(TComPort::XonChar, 0x11);
    EXPECT_EQ(TComPort::XoffChar, 0x13);
    EXPECT_EQ(TComPort::EventChar, 0x00);
    EXPECT_FALSE(TComPort::DiscardNull);
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(port.WatchHandle(), -1);
}

TEST(ComPortSettings, DialogItems) {
    using V = std::vector<std::string_view>;
    // Whole lists are compared, so the order of the items counts as much as their texts. The
    // parentheses around V{...} are needed: the macro would otherwise split its arguments at the
    // commas inside the braces.
    EXPECT_EQ(BaudRateItems(), (V{"Custom", "110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200",
                                  "38400", "56000", "57600", "115200", "128000", "256000"}));
    EXPECT_EQ(DataBitsItems(), (V{"5", "6", "7", "8"}));
    EXPECT_EQ(StopBitsItems(), (V{"1", "1.5", "2"}));
    EXPECT_EQ(ParityItems(), (V{"None", "Odd", "Even", "Mark", "Space"}));
    EXPECT_EQ(FlowControlItems(), (V{"Hardware", "Software", "None", "Custom"}));
}

TEST(ComPortSettings, BaudRateTexts) {
    // Counting through the enumerators relies on their values having no gaps between brCustom and
    // br256000.
    for (int i = brCustom; i <= br256000; ++i) {
        const auto rate = static_cast<TBaudRate>(i);
        TBaudRate back = br110;
        ASSERT_TRUE(StrToBaudRate(BaudRateToStr(rate), back)) << i;
        EXPECT_EQ(back, rate);
        // The custom rate has no number of its own; BaudRateValue returns its second argument for
        // it. Passing 1 here exposes a standard rate that wrongly does the same, as "1" matches
        // none of the texts.
        if (rate != brCustom) {
            EXPECT_EQ(std::to_string(BaudRateValue(rate, 1)), BaudRateToStr(rate));
        }
    }
    EXPECT_EQ(BaudRateValue(brCustom, 9600), 9600);
    // A refused text must leave the output argument as it was. Matching is exact: "custom" fails
    // although the dialog's item is "Custom".
    TBaudRate unchanged = br600;
    EXPECT_FALSE(StrToBaudRate("9601", unchanged));
    EXPECT_FALSE(StrToBaudRate("custom", unchanged));
    EXPECT_EQ(unchanged, br600);
}

TEST(ComPortSettings, FlowChoiceDerivedFromSwitches) {
    struct Case {
        TComFlowControl flow;
        TFlowControl shown;
    };
    // Hardware needs CTS flow and RTS handshake with both XON/XOFF switches off; software needs
    // both of those on, CTS off and RTS disabled. With all four off the choice is none. Every
    // other mix is custom, such as XON/XOFF in one direction only, or hardware and software
    // together.
    const Case cases[] = {
        {{}, fcNone},
        {{true, false, dtrDisable, rtsHandshake, false, false}, fcHardware},
        {{false, false, dtrDisable, rtsDisable, true, true}, fcSoftware},
        // DTR mode and DSR flow do not enter the derivation.
        {{true, true, dtrEnable, rtsHandshake, false, false}, fcHardware},
        {{false, false, dtrHandshake, rtsDisable, false, false}, fcNone},
        {{false, false, dtrDisable, rtsDisable, true, false}, fcCustom},
        {{false, false, dtrDisable, rtsDisable, false, true}, fcCustom},
        {{true, false, dtrDisable, rtsDisable, false, false}, fcCustom},
        {{false, false, dtrDisable, rtsHandshake, false, false}, fcCustom},
        {{true, false, dtrDisable, rtsHandshake, true, true}, fcCustom},
        {{false, false, dtrDisable, rtsEnable, false, false}, fcCustom},
        {{false, false, dtrDisable, rtsToggle, true, true}, fcCustom},
    };
    for (const Case& c : cases) {
        // The rows have no names, so a failure is identified by the row's index, taken from the
        // pointer difference.
        SCOPED_TRACE(static_cast<int>(&c - cases));
        EXPECT_EQ(FlowChoice(c.flow), c.shown);
    }
}

TEST(ComPortSettings, FlowChoiceSetsSwitches) {
    // DSR flow and DTR mode start away from their defaults because no choice may touch them: each
    // expected row still has true and dtrEnable there. RTS and the single XON/XOFF switch must be
    // overwritten by every choice but custom.
    const TComFlowControl start{false, true, dtrEnable, rtsEnable, true, false};
    struct Case {
        TFlowControl choice;
        TComFlowControl expected;
    };
    const Case cases[] = {
        {fcHardware, {true, true, dtrEnable, rtsHandshake, false, false}},
        {fcSoftware, {false, true, dtrEnable, rtsDisable, true, true}},
        {fcNone, {false, true, dtrEnable, rtsDisable, false, false}},
        {fcCustom, start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        TComFlowControl f = start;
        ApplyFlowChoice(f, c.choice);
        EXPECT_EQ(f, c.expected);
        // Custom changes nothing, so what reads back depends on the start: switches that are all
        // off would still read as fcNone.
        if (c.choice != fcCustom) {
            EXPECT_EQ(FlowChoice(f), c.choice);
        }
    }
}

#ifndef _WIN32  // Windows' names: tests/win
// COM numbers count from 1 and ttyS numbers from 0, so COM10 becomes ttyS9. The prefix may be in
// either case, but the rest must be a number of at least 1; otherwise the name is simply put under
// /dev/. Absolute paths pass through unchanged.
TEST(ComPortSettings, DevicePaths) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"COM2", "/dev/ttyS1"},
        {"COM10", "/dev/ttyS9"},
        {"com3", "/dev/ttyS2"},
        {"COM0", "/dev/COM0"},
        {"COM", "/dev/COM"},
        {"COM1x", "/dev/COM1x"},
        {"ttyUSB0", "/dev/ttyUSB0"},
        {"serial/by-id/usb-FTDI", "/dev/serial/by-id/usb-FTDI"},
        {"/dev/ttyACM0", "/dev/ttyACM0"},
        {"/tmp/ttyV0", "/tmp/ttyV0"},
    };
    for (const auto& [name, path] : cases) EXPECT_EQ(TComPort::DevicePath(name), path) << name;
}
#endif

TEST(ComPortSettings, FailureMessage) {
    const EComPort e(kErrOpen, 2);
    EXPECT_STREQ(e.what(), "Unable to open com port (win error code: 2)");
    EXPECT_EQ(e.ErrorCode(), 2);
    EXPECT_EQ(e.Text(), "Unable to open com port");
    EXPECT_STREQ(EComPort(kErrSetCommState, 22).what(), "SetCommState function failed (win error code: 22)");
    const std::runtime_error& base = e;  // what the window's guard catches
    EXPECT_STREQ(base.what(), "Unable to open com port (win error code: 2)");
}

TEST(ComPortSettings, SettingsStoredWhileClosed) {
    TComPort port;
    int changes = 0;
    port.SetOnConnectionChange([&](bool) { ++changes; });
    port.SetBaudRate(br256000);
    port.SetStopBits(sbOne5StopBits);  // refused only when it reaches a device
    port.SetPort("ttyUSB7");
    EXPECT_EQ(port.BaudRate(), br256000);
    EXPECT_EQ(port.StopBits(), sbOne5StopBits);
    EXPECT_EQ(port.Port(), "ttyUSB7");
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(changes, 0);
}

TEST(ComPortSettings, WithoutPortNothingIsWrittenOrRead) {
    TComPort port;
    try {
        port.WriteStr("x");
        // FAIL leaves the test by returning, not by throwing, so the handler below does not see
        // it.
        FAIL() << "no exception";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Text(), kErrWriteFile);
    }
    EXPECT_FALSE(port.HandleEvents());
    char c;
    // Asking for zero bytes returns 0 where the write above throws; c only provides an address and
    // is not looked at.
    EXPECT_EQ(port.Read(&c, 0), 0);
}

}  // namespace
}  // namespace brevikon
