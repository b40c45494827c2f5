// SPDX-License-Identifier: GPL-3.0-or-later
// brevikon-board runs on Linux only: on Windows no board registers a link.
#include "ui/PortChoices.h"

namespace brevikon {

std::vector<std::string> RunningBoardLinks() {
    return {};
}

}  // namespace brevikon
