// SPDX-License-Identifier: GPL-3.0-or-later
// RS-485 direction control as a command line asks for it: the text of
// "--rs485=rts-on-send=1,rts-after-send=0,delay-before=MS,delay-after=MS,rx-during-tx"
// read into a plain Rs485Settings value, and what Windows' RTS toggle can
// express of it. Pure: no I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "link/serial_port.h"

namespace brevikon {

// The longest delay accepted around a transmission, in milliseconds. Linux
// drivers keep at most 100; a longer one is reported when the driver
// shortens it.
inline constexpr int kMaxRs485DelayMs = 1000;

// Reads the comma-separated settings (empty: the defaults) into `out`, which
// is switched on. Returns the reason when the text is not well-formed (a
// setting given twice among it), e.g. "unknown setting \"rts\"", and leaves
// `out` as it was then.
std::optional<std::string> ParseRs485Settings(std::string_view text, Rs485Settings& out);

// The settings as the option is written, e.g.
// "rts-on-send=1,rts-after-send=0,delay-before=0,delay-after=0".
std::string Rs485Text(const Rs485Settings& settings);

// Why Windows' RTS toggle (RTS_CONTROL_TOGGLE: RTS active exactly while
// sending, no delays) cannot express `settings`; nothing when it can. The
// receiver is never switched off there, so rx-during-tx changes nothing.
std::optional<std::string> Rs485ToggleLimits(const Rs485Settings& settings);

// What to tell a command-line user whose port refused RS-485 mode.
inline constexpr std::string_view kRs485Advice =
    "this port has no RS-485 mode of its own (a pseudo-terminal, or an adapter that switches "
    "direction by itself, as most USB-RS485 adapters do): run without --rs485";

}  // namespace brevikon
