// SPDX-License-Identifier: GPL-3.0-or-later
// Saving the command log to a file: UTF-8 with the platform's line ends,
// written to a temporary file beside the target and renamed into place only
// when all of it is written, so a failure leaves no half-written file. A
// big log is written in slices with the event loop running between them,
// behind a progress dialog that can cancel.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "logstore/log_store.h"

namespace brevikon {

class TLogView;

struct TSaveOutcome {
    enum Result { kSaved, kCancelled, kFailed } result = kSaved;
    QString message;  // with kFailed: the file and the reason
};

// Saves the text of `view` between `from` and `to`, with the logged lines'
// times when `times`, to `path`.
TSaveOutcome SaveLog(TLogView* view, LogPos from, LogPos to, bool times, const QString& path);

// Saves what `write` makes of the text of `view` between `from` and `to`,
// called for slices of at most `sliceLines` lines in order (`at` to
// `next`), each appended to `out`; the event loop turns between slices.
using TSliceWriter = std::function<void(std::string& out, LogPos at, LogPos next)>;
TSaveOutcome SaveLogWith(TLogView* view, LogPos from, LogPos to, const QString& path,
                         const TSliceWriter& write, std::size_t sliceLines);

}  // namespace brevikon
