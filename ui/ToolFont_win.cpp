// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ToolFont.h"

#include <QStringList>

namespace brevikon {

// "MS Sans Serif" is a bitmap face that Windows maps to Microsoft Sans
// Serif, which has Cyrillic; Tahoma, its sibling with the same metrics
// family, is on every Windows (and in wine) where the first is missing.
QFont ToolFont() {
    QFont font;
    font.setFamilies({QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

}  // namespace brevikon
