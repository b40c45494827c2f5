// SPDX-License-Identifier: GPL-3.0-or-later
// Hold follows the Scroll Lock state as the thread's input has it, which
// already counts the press being handled.
#include <windows.h>

#include "logview/ScrollLock.h"

namespace brevikon {

bool HoldAfterScrollLock(bool) {
    return (GetKeyState(VK_SCROLL) & 1) != 0;
}

}  // namespace brevikon
