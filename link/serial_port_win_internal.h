// SPDX-License-Identifier: GPL-3.0-or-later
// Private to link/ and its Windows tests: a record of what a port has asked
// of the driver that a pseudo-terminal under wine cannot show back.
#pragma once

#include <windows.h>

namespace brevikon::detail {

struct PortTrace {
    DCB requested{};  // the line settings last handed to SetCommState
};

}  // namespace brevikon::detail
