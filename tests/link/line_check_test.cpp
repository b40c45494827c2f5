// SPDX-License-Identifier: GPL-3.0-or-later
// What a Linux driver is asked for and how what it did not take is named:
// the line settings read back, the RS-485 structure handed to TIOCSRS485
// (which no device here takes) and read back.
#include <gtest/gtest.h>
#include <termios.h>

#include "link/rs485.h"
#include "link/serial_port_internal.h"

namespace brevikon {
namespace {

using detail::KernelLine;

// A raw line at 8N1 as the port asks for it.
KernelLine Raw() {
    KernelLine k;
    // CS8 without PARENB, CSTOPB or CRTSCTS gives 8N1 with no hardware flow control. CREAD turns
    // the receiver on and CLOCAL ignores the modem control lines.
    k.cflag = CS8 | CREAD | CLOCAL;
    // The XON and XOFF characters are filled in even though no flow control flag is set here,
    // because the read-back compares them as well: the "XON character" row changes only this one
    // and expects it to be named.
    k.cc[VSTART] = 0x11;
    k.cc[VSTOP] = 0x13;
    k.cc[VMIN] = 1;
    k.ospeed = k.ispeed = 9600;
    return k;
}

// Compares a line as asked for with a line as read back. LineNotTaken must return nothing when
// they agree well enough, otherwise the text for one missing setting.
TEST(LineReadBack, TheFirstSettingNotTakenIsNamed) {
    struct Case {
        const char* name;
        std::uint32_t rate;
        // Plain function pointers are enough because the lambdas in the table capture nothing.
        // Each row thus states only its difference from Raw().
        void (*wantChange)(KernelLine&);
        void (*gotChange)(KernelLine&);
        // On a pseudo-terminal, lost data bits and parity are not reported, while lost stop bits,
        // flow control and raw mode still are.
        bool pty;
        std::optional<std::string> named;
    };
    const auto none = [](KernelLine&) {};
    // `wantChange` is asked for; the driver answers with the plain line and
    // `gotChange`.
    const Case cases[] = {
        {"all taken", 9600, none, none, false, std::nullopt},
        {"rate replaced", 14400, none, [](KernelLine& k) { k.ospeed = 38400; }, false,
         "14400 bit/s; it runs at 38400 bit/s"},
        {"rate off by a divisor's 1.5%", 256000, none, [](KernelLine& k) { k.ospeed = 259800; },
         false, std::nullopt},
        {"rate off by 3%", 100000, none, [](KernelLine& k) { k.ospeed = 103000; }, false,
         "100000 bit/s; it runs at 103000 bit/s"},
        {"rate refused as 0", 128000, none, [](KernelLine& k) { k.ospeed = 0; }, false,
         "128000 bit/s; it runs at 0 bit/s"},
        {"7 data bits on a UART", 9600, [](KernelLine& k) { k.cflag = (k.cflag & ~CSIZE) | CS7; },
         none, false, "7 data bits; it has 8 data bits"},
        {"7 data bits on a pseudo-terminal", 9600,
         [](KernelLine& k) { k.cflag = (k.cflag & ~CSIZE) | CS7 | PARENB; }, none, true,
         std::nullopt},
        {"even parity on a UART", 9600, [](KernelLine& k) { k.cflag |= PARENB; }, none, false,
         "even parity; it has no parity"},
        {"mark parity lost", 9600, [](KernelLine& k) { k.cflag |= PARENB | PARODD | CMSPAR; },
         [](KernelLine& k) { k.cflag |= PARENB | PARODD; }, false,
         "mark parity; it has odd parity"},
        {"2 stop bits", 9600, [](KernelLine& k) { k.cflag |= CSTOPB; }, none, true,
         "2 stop bits; it has 1 stop bit"},
        {"RTS/CTS", 9600, [](KernelLine& k) { k.cflag |= CRTSCTS; }, none, true,
         "RTS/CTS flow control on"},
        {"XON/XOFF kept on", 9600, none, [](KernelLine& k) { k.iflag |= IXOFF; }, true,
         "XON/XOFF on input off"},
        {"XON character", 9600, none, [](KernelLine& k) { k.cc[VSTART] = 0x12; }, true,
         "the XON and XOFF characters"},
        {"echo left on", 9600, none, [](KernelLine& k) { k.lflag |= ECHO; }, true,
         "the raw 8-bit mode"},
        {"output processing left on", 9600, none, [](KernelLine& k) { k.oflag |= OPOST; }, true,
         "the raw 8-bit mode"},
        // Several missing: the rate is named first.
        {"rate and stop bits", 56000, [](KernelLine& k) { k.cflag |= CSTOPB; },
         [](KernelLine& k) { k.ospeed = 38400; }, false, "56000 bit/s; it runs at 38400 bit/s"},
    };
    // For "rate off by a divisor's 1.5%", 256000 is asked for and 259800 read back, 3800 too many
    // or about 1.48%, which passes. In the next row 103000 for 100000 is 3% off and is named, so
    // the tolerance lies between the two.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KernelLine want = Raw();
        c.wantChange(want);
        // The driver keeps what it had where `gotChange` says nothing.
        KernelLine got = Raw();
        // The rate counts as taken unless `gotChange` replaces it afterwards, so this must come
        // first. `want` keeps the 9600 of Raw() in every row; the rate asked for reaches
        // LineNotTaken as its own argument.
        got.ospeed = c.rate;
        // Models a pseudo-terminal, which stays at 8 data bits without parity whatever was asked.
        if (c.pty) got.cflag = (got.cflag & ~(CSIZE | PARENB)) | CS8;
        c.gotChange(got);
        EXPECT_EQ(detail::LineNotTaken(want, c.rate, got, c.pty), c.named);
    }
}

// KernelRs485 merges the settings into the structure the driver already has. These rows fix which
// parts are replaced and which survive.
TEST(Rs485Request, TheDriversStructureAsTheSettingsAskForIt) {
    serial_rs485 present{};
    // Only SER_RS485_TERMINATE_BUS survives in every row. SER_RS485_RTS_AFTER_SEND follows the
    // settings instead: the first row expects it gone and the second expects it because it was
    // asked for.
    present.flags = SER_RS485_TERMINATE_BUS | SER_RS485_RTS_AFTER_SEND;  // not ours: kept
    // Delays of 40 differ from every delay asked for, so a leftover shows. With the mode on they
    // are overwritten even by 0, as in the first row; with it off they stay at 40.
    present.delay_rts_before_send = 40;
    present.delay_rts_after_send = 40;

    struct Case {
        Rs485Settings settings;
        std::uint32_t flags;
        std::uint32_t before, after;
    };
    // The settings are listed as enabled, RTS level while sending, RTS level after sending, delay
    // before, delay after, and receiving while sending. So {true, false, true, 3, 100, false} asks
    // for RTS after sending, with delays of 3 and 100.
    const Case cases[] = {
        {{true, true, false, 0, 0, false},
         SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_TERMINATE_BUS,
         0,
         0},
        {{true, false, true, 3, 100, false},
         SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND | SER_RS485_TERMINATE_BUS,
         3,
         100},
        {{true, true, false, 0, 7, true},
         SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_RX_DURING_TX |
             SER_RS485_TERMINATE_BUS,
         0,
         7},
        // Off: only the driver's own choices beyond ours stay.
        {{}, SER_RS485_TERMINATE_BUS, 40, 40},
    };
    for (const Case& c : cases) {
        // The last row has the mode off, so it gets a fixed label instead of the settings' text.
        SCOPED_TRACE(c.settings.enabled ? Rs485Text(c.settings) : "off");
        const serial_rs485 k = detail::KernelRs485(present, c.settings);
        EXPECT_EQ(k.flags, c.flags);
        EXPECT_EQ(k.delay_rts_before_send, c.before);
        EXPECT_EQ(k.delay_rts_after_send, c.after);
    }
}

TEST(Rs485Request, WhatTheDriverDidNotTakeIsNamed) {
    // Built from an empty structure, so `want` holds just what the settings ask for: the mode on,
    // RTS after sending, receiving while sending, and delays of 500 and 20.
    const serial_rs485 want = detail::KernelRs485({}, {true, false, true, 500, 20, true});
    struct Case {
        const char* name;
        void (*change)(serial_rs485&);
        std::optional<std::string> named;
    };
    const Case cases[] = {
        {"all taken", [](serial_rs485&) {}, std::nullopt},
        {"delay shortened", [](serial_rs485& k) { k.delay_rts_before_send = 100; },
         "delay-before=500; it has delay-before=100"},
        {"after-delay dropped", [](serial_rs485& k) { k.delay_rts_after_send = 0; },
         "delay-after=20; it has delay-after=0"},
        {"no receiving while sending", [](serial_rs485& k) { k.flags &= ~SER_RS485_RX_DURING_TX; },
         "rx-during-tx on"},
        {"polarity put back",
         [](serial_rs485& k) {
             // Both RTS bits change together, as a driver would report the opposite polarity. One
             // message covers the pair.
             k.flags = (k.flags & ~SER_RS485_RTS_AFTER_SEND) | SER_RS485_RTS_ON_SEND;
         },
         "rts-on-send=0; it has rts-on-send=1"},
        {"mode left off", [](serial_rs485& k) { k.flags = 0; }, "RS-485 mode on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from a copy of `want` leaves the row's edit as the sole difference. "mode left
        // off" clears every flag, polarity and receiving included, yet only the mode is expected
        // to be named, so that check has to come before the others.
        serial_rs485 got = want;
        c.change(got);
        EXPECT_EQ(detail::Rs485NotTaken(want, got), c.named);
    }
}

}  // namespace
}  // namespace brevikon
