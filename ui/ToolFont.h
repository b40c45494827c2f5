// SPDX-License-Identifier: GPL-3.0-or-later
// The font of every window of the tool: a sans-serif face with Cyrillic
// glyphs, standing in for "MS Sans Serif" at 11 pixels.
#pragma once

#include <QFont>

namespace brevikon {

QFont ToolFont();

}  // namespace brevikon
