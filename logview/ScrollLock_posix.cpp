// SPDX-License-Identifier: GPL-3.0-or-later
// The system keeps no Scroll Lock state the box could read: each press turns
// Hold over.
#include "logview/ScrollLock.h"

namespace brevikon {

bool HoldAfterScrollLock(bool held) {
    return !held;
}

}  // namespace brevikon
