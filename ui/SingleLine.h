// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps an edit box on one line: a text put into it (pasted, dropped or set)
// keeps only what comes before its first line break (CR, LF or CR LF), as
// a single-line edit box takes a pasted text. Any other character, control
// characters included, stays as it is.
#pragma once

#include <QValidator>

class QLineEdit;

namespace brevikon {

class TSingleLine : public QValidator {
  public:
    using QValidator::QValidator;
    // Always Acceptable; cuts what follows a line break within the text
    // just put in: from the first line break up to the cursor, which stands
    // behind the inserted text, or past the last line break if that is
    // further on.
    State validate(QString& input, int& pos) const override;
};

// Gives `edit` a TSingleLine of its own.
void MakeSingleLine(QLineEdit* edit);

}  // namespace brevikon
