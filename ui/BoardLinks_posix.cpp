// SPDX-License-Identifier: GPL-3.0-or-later
// The links running brevikon-boards registered for the port list.
#include "board/link_registry.h"
#include "ui/PortChoices.h"

namespace brevikon {

std::vector<std::string> RunningBoardLinks() {
    return board::RegisteredBoardLinks();
}

}  // namespace brevikon
