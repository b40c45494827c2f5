// SPDX-License-Identifier: GPL-3.0-or-later
// What a Linux driver was asked for and what it took: the line settings read
// back after TCSETS2 and the RS-485 settings after TIOCSRS485, compared and
// named for a message.
#include <termios.h>

#include "link/serial_port_internal.h"

namespace brevikon::detail {

namespace {

// CSIZE masks a field of several bits, not a single flag, so the masked value is compared as a
// whole. CS8 is the one value left for the default.
std::string DataBitsName(std::uint32_t cflag) {
    switch (cflag & CSIZE) {
        case CS5:
            return "5 data bits";
        case CS6:
            return "6 data bits";
        case CS7:
            return "7 data bits";
        default:
            return "8 data bits";
    }
}

// PARENB decides first: without it the other two bits have no effect on the line. CMSPAR then
// changes the meaning of PARODD, from odd or even to mark (set) or space (clear).
std::string ParityName(std::uint32_t cflag) {
    if (!(cflag & PARENB)) return "no parity";
    if (cflag & CMSPAR) return cflag & PARODD ? "mark parity" : "space parity";
    return cflag & PARODD ? "odd parity" : "even parity";
}

// The callers below pass the wanted state, so the text names what was asked for: "RTS/CTS flow
// control on" means it was asked on and the driver has it off.
std::string OnOff(bool on, std::string_view what) {
    return std::string(what) + (on ? " on" : " off");
}

std::string NotTaken(const std::string& want, const std::string& got) {
    return want + "; it has " + got;
}

}  // namespace

// Returns the first difference found, worded as the setting that was asked for, or nothing when
// the driver took them all. The speed is checked against rate, not against want.ospeed. Checks
// with a message of their own come first, and the rest share one at the end.
std::optional<std::string> LineNotTaken(const KernelLine& want, std::uint32_t rate,
                                        const KernelLine& got, bool pty) {
    // Drivers may report the rate their divisor gives: 2% is within what a
    // UART receiver tolerates.
    const std::uint32_t rateDiff = got.ospeed > rate ? got.ospeed - rate : rate - got.ospeed;
    // Multiplying by 50 tests for 2% without a division, and the ull keeps the product in 64 bits.
    // At 115200 a difference of 2304 gives exactly 115200 and passes, while 2305 is refused.
    if (rateDiff * 50ull > rate)
        return std::to_string(rate) + " bit/s; it runs at " + std::to_string(got.ospeed) + " bit/s";
    // Linux's pseudo-terminal driver sets CS8 and clears PARENB whatever is asked, so on a pty
    // neither can be held against it. Without this exception, 7 data bits or even parity would be
    // reported as not taken on each pty.
    if (!pty && (want.cflag & CSIZE) != (got.cflag & CSIZE))
        return NotTaken(DataBitsName(want.cflag), DataBitsName(got.cflag));
    // Even on a pty the PARODD and CMSPAR bits are still compared; only PARENB is left out.
    const std::uint32_t parityMask = pty ? PARODD | CMSPAR : PARENB | PARODD | CMSPAR;
    if ((want.cflag & parityMask) != (got.cflag & parityMask))
        return NotTaken(ParityName(want.cflag), ParityName(got.cflag));
    if ((want.cflag & CSTOPB) != (got.cflag & CSTOPB))
        return NotTaken(want.cflag & CSTOPB ? "2 stop bits" : "1 stop bit",
                        got.cflag & CSTOPB ? "2 stop bits" : "1 stop bit");
    if ((want.cflag & CRTSCTS) != (got.cflag & CRTSCTS))
        return OnOff(want.cflag & CRTSCTS, "RTS/CTS flow control");
    // IXON makes the terminal obey XON and XOFF that arrive, which holds back output. IXOFF makes
    // it send them to hold back the other side, hence "on input" below.
    if ((want.iflag & IXON) != (got.iflag & IXON))
        return OnOff(want.iflag & IXON, "XON/XOFF on output");
    if ((want.iflag & IXOFF) != (got.iflag & IXOFF))
        return OnOff(want.iflag & IXOFF, "XON/XOFF on input");
    // The two characters are compared even when both directions of XON/XOFF are off.
    if (got.cc[VSTART] != want.cc[VSTART] || got.cc[VSTOP] != want.cc[VSTOP])
        return std::string("the XON and XOFF characters");
    const std::uint32_t cflagMask = CREAD | CLOCAL;
    // Each of these input flags would change, drop or mark received bytes, or alter what a break
    // or a parity error does, so a difference in one can corrupt the data.
    const std::uint32_t iflagMask =
        IXANY | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK | INPCK | IGNPAR | IGNBRK | BRKINT;
    const std::uint32_t lflagMask = ICANON | ECHO | ISIG | IEXTEN;
    // Output processing is the one item not compared with want: OPOST must be off, whatever want
    // holds. VMIN and VTIME count here too, since they decide when a read returns.
    if ((got.cflag & cflagMask) != (want.cflag & cflagMask) ||
        (got.iflag & iflagMask) != (want.iflag & iflagMask) ||
        (got.lflag & lflagMask) != (want.lflag & lflagMask) || (got.oflag & OPOST) != 0 ||
        got.cc[VMIN] != want.cc[VMIN] || got.cc[VTIME] != want.cc[VTIME])
        return std::string("the raw 8-bit mode");
    return std::nullopt;
}

// Builds on the settings the driver has now, so that flags and fields not handled here go back to
// it unchanged. With RS-485 switched off, the delays also stay as they were.
serial_rs485 KernelRs485(const serial_rs485& present, const Rs485Settings& s) {
    serial_rs485 out = present;
    constexpr std::uint32_t kOurs = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND |
                                    SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX;
    // Switched off, the driver's other choices are of no account.
    out.flags &= ~kOurs;
    // The four flags were cleared above, so a setting that is false here ends up off even if the
    // driver had it on.
    if (s.enabled) {
        out.flags |= SER_RS485_ENABLED;
        if (s.rtsOnSend) out.flags |= SER_RS485_RTS_ON_SEND;
        if (s.rtsAfterSend) out.flags |= SER_RS485_RTS_AFTER_SEND;
        if (s.rxDuringTx) out.flags |= SER_RS485_RX_DURING_TX;
        // The kernel takes these delays as unsigned milliseconds, so the settings must hold zero
        // or more.
        out.delay_rts_before_send = static_cast<std::uint32_t>(s.delayBeforeMs);
        out.delay_rts_after_send = static_cast<std::uint32_t>(s.delayAfterMs);
    }
    return out;
}

// The mode itself is compared first: a driver that refused it may have cleared the other flags
// too, and the message should name the refusal, not a side effect. Returns nothing when all six
// items agree.
std::optional<std::string> Rs485NotTaken(const serial_rs485& want, const serial_rs485& got) {
    // Gives a flag as 1 or 0, so a message reads "rts-on-send=1; it has rts-on-send=0".
    const auto level = [](const serial_rs485& r, std::uint32_t flag) {
        return std::string((r.flags & flag) ? "1" : "0");
    };
    if ((want.flags & SER_RS485_ENABLED) != (got.flags & SER_RS485_ENABLED))
        return OnOff(want.flags & SER_RS485_ENABLED, "RS-485 mode");
    if ((want.flags & SER_RS485_RTS_ON_SEND) != (got.flags & SER_RS485_RTS_ON_SEND))
        return NotTaken("rts-on-send=" + level(want, SER_RS485_RTS_ON_SEND),
                        "rts-on-send=" + level(got, SER_RS485_RTS_ON_SEND));
    if ((want.flags & SER_RS485_RTS_AFTER_SEND) != (got.flags & SER_RS485_RTS_AFTER_SEND))
        return NotTaken("rts-after-send=" + level(want, SER_RS485_RTS_AFTER_SEND),
                        "rts-after-send=" + level(got, SER_RS485_RTS_AFTER_SEND));
    if ((want.flags & SER_RS485_RX_DURING_TX) != (got.flags & SER_RS485_RX_DURING_TX))
        return OnOff(want.flags & SER_RS485_RX_DURING_TX, "rx-during-tx");
    // The delays must match exactly, with no tolerance as for the speed. If 200 was asked and the
    // driver limited it to 100, the message is "delay-before=200; it has delay-before=100".
    if (want.delay_rts_before_send != got.delay_rts_before_send)
        return NotTaken("delay-before=" + std::to_string(want.delay_rts_before_send),
                        "delay-before=" + std::to_string(got.delay_rts_before_send));
    if (want.delay_rts_after_send != got.delay_rts_after_send)
        return NotTaken("delay-after=" + std::to_string(want.delay_rts_after_send),
                        "delay-after=" + std::to_string(got.delay_rts_after_send));
    return std::nullopt;
}

}  // namespace brevikon::detail
