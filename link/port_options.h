// SPDX-License-Identifier: GPL-3.0-or-later
// The port's options as brevikon-cli and brevikon-board take them on their
// command lines (--baud, --rs485), read one way for both. Pure: no I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "link/serial_port.h"

namespace brevikon {

// The rate of --baud: one of the setup dialog's rates ("Custom" is no
// rate); none for any other text.
std::optional<TBaudRate> BaudRateOption(std::string_view text);
// The rates BaudRateOption takes, for a message: "110, 300, ..., 256000".
std::string BaudRateChoices();

// --rs485's SETTINGS (empty: the defaults) read into `out`, switched on, and
// checked against what this system's ports can do (TComPort::Rs485Limits).
// Returns what is wrong, as a message says it after "--rs485: ".
std::optional<std::string> Rs485Option(std::string_view text, Rs485Settings& out);

// A piece of an option echoed in a message, in double quotes and kept on
// one line: control characters as '?'.
std::string QuoteOption(std::string_view text);

}  // namespace brevikon
