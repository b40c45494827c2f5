// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/SingleLine.h"

#include <QLineEdit>
#include <algorithm>

namespace brevikon {

namespace {

bool IsLineBreak(QChar c) {
    return c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

}  // namespace

QValidator::State TSingleLine::validate(QString& input, int& pos) const {
    const auto first = std::find_if(input.cbegin(), input.cend(), IsLineBreak);
    if (first == input.cend()) return Acceptable;
    const qsizetype from = first - input.cbegin();
    // The box held no line break before, so every one of them belongs to the
    // text just inserted, which ends at the cursor.
    qsizetype lastBreak = from;
    for (qsizetype i = from; i < input.size(); ++i) {
        if (IsLineBreak(input[i])) lastBreak = i;
    }
    const qsizetype to = std::max<qsizetype>(std::clamp<qsizetype>(pos, 0, input.size()), lastBreak + 1);
    input.remove(from, to - from);
    pos = static_cast<int>(from);
    return Acceptable;
}

void MakeSingleLine(QLineEdit* edit) {
    edit->setValidator(new TSingleLine(edit));
}

}  // namespace brevikon
