// SPDX-License-Identifier: GPL-3.0-or-later
// Private to link/ and its Windows tests: a record of what a port has asked
// of the driver that a pseudo-terminal under wine cannot show back.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "link/serial_port.h"

namespace brevikon::detail {

// `line` with RS-485 direction control as Windows offers it: RTS active
// exactly while sending (RTS_CONTROL_TOGGLE). Settings it cannot express
// are TComPort::Rs485Limits's to refuse.
DCB Rs485Dcb(const DCB& line, const Rs485Settings& settings);

// The first of the settings in `want` that the driver did not take, as
// `got` (GetCommState after SetCommState) shows, named for a message
// ("14400 bit/s; it runs at 38400 bit/s"); nothing when it took them all.
// Data bits and parity are not compared: a driver without a wire (a
// pseudo-terminal under wine) reports 8 bits without parity, whatever it
// was given.
std::optional<std::string> DcbNotTaken(const DCB& want, const DCB& got);

// The name of the mutex by which Brevikon programs keep one port to one of
// them where the driver lets several open it: the same for every spelling
// of a port's name ("COM1", "com1", "\\.\COM1").
std::string PortMutexName(std::string_view port);

struct PortTrace {
    DCB requested{};  // the line settings last handed to SetCommState
};

}  // namespace brevikon::detail
