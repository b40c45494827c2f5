// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ToolFont.h"

#include <QStringList>

namespace brevikon {

// DejaVu Sans has the Cyrillic glyphs of the hints and the log.
QFont ToolFont() {
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("sans-serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

}  // namespace brevikon
