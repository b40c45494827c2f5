// SPDX-License-Identifier: GPL-3.0-or-later
// Private to link/ and its Windows tests: a record of what a port has asked
// of the driver that a pseudo-terminal under wine cannot show back, and the
// reduction of a port's name to its device.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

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

// The device name a port's name comes to ("COM3" for "com3", "COM3:",
// "COM3.", "\\.\COM3", "\\?\COM3", "//./COM3", "\\.\Global\COM3", ...), upper
// case; nothing for a name that is not a plain device name (a path such
// as "\\?\GLOBALROOT\Device\Serial2").
std::optional<std::string> PortDeviceName(std::string_view port);
// What a port's lock is named after: the device its name leads to, as
// QueryDosDevice names it ("\DEVICE\SERIAL2"), so that every spelling of
// a device, and every other name of it, has one lock; where the system
// does not say, the device name itself.
std::string PortLockKey(std::string_view port);
// The name of the mutex by which Brevikon programs keep one device to one
// of them where the driver lets several open it: the same for every name
// of the device.
std::string PortMutexName(std::string_view port);

// UTF-8, the text of every name in the program, and the wide text of
// Windows' own functions.
std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);

struct PortTrace {
    DCB requested{};  // the line settings last handed to SetCommState
};

}  // namespace brevikon::detail
