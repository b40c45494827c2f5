// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ToolFont.h"

#include <QStringList>

namespace brevikon {

// "MS Sans Serif" is a bitmap face that Windows maps to Microsoft Sans
// Serif, which has Cyrillic; Tahoma is on every Windows where the first is
// missing. Wine has neither unless told, and then finds the host's DejaVu
// Sans, the face the Linux build uses.
QFont ToolFont() {
    QFont font;
    font.setFamilies({QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma"),
                      QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

}  // namespace brevikon
