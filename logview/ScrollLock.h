// SPDX-License-Identifier: GPL-3.0-or-later
// What a press of Scroll Lock makes of Hold. Where the system keeps a Scroll
// Lock state (Windows, and wine after it), Hold follows that state, so a
// press the system makes up only to match the keyboard's light changes
// nothing; elsewhere each press turns Hold over.
#pragma once

namespace brevikon {

// Hold after a Scroll Lock press, given Hold before it.
bool HoldAfterScrollLock(bool held);

}  // namespace brevikon
