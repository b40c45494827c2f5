// SPDX-License-Identifier: GPL-3.0-or-later
// "Save As Script…": the log, or the lines the selection touches, written as
// a script of brevikon-cli (each frame sent its command, each line received
// an expect of that line, with times from the logged lines), the way Save
// As writes a file.
#pragma once

#include <QString>

#include "logstore/log_store.h"
#include "logview/LogSave.h"

namespace brevikon {

class TLogView;

// Saves the whole lines of `view` from the line of `from` to the line of
// `to` as a script to `path`; a range that ends at the start of a line
// leaves that line out.
TSaveOutcome SaveLogAsScript(TLogView* view, LogPos from, LogPos to, const QString& path);

}  // namespace brevikon
