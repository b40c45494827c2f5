// SPDX-License-Identifier: GPL-3.0-or-later
#include "logview/LogSave.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QProgressDialog>
#include <QSaveFile>
#include <algorithm>
#include <string>

#include "logview/LogText.h"
#include "logview/LogView.h"

namespace brevikon {

namespace {

// Lines converted and written between two turns of the event loop: a few
// milliseconds of work.
constexpr std::size_t kSliceLines = 32 * 1024;
// A save that takes longer than this shows its progress.
constexpr int kProgressAfterMs = 400;
constexpr int kProgressSteps = 1000;

TSaveOutcome Failed(const QString& path, const QString& reason) {
    return {TSaveOutcome::kFailed,
            QCoreApplication::translate("TLogView", "Cannot save the log to \"%1\": %2")
                .arg(QDir::toNativeSeparators(path), reason)};
}

}  // namespace

TSaveOutcome SaveLog(TLogView* view, LogPos from, LogPos to, bool times, const QString& path) {
    TTimeFormat format;
    return SaveLogWith(
        view, from, to, path,
        [&](std::string& out, LogPos at, LogPos next) {
            AppendLogUtf8(out, view->Store(), at, next, times, format);
        },
        kSliceLines);
}

TSaveOutcome SaveLogWith(TLogView* view, LogPos from, LogPos to, const QString& path,
                         const TSliceWriter& write, std::size_t sliceLines) {
    const QPointer<TLogView> alive(view);
    from = view->Store().Clamp(from);
    to = view->Store().Clamp(to);
    if (to < from) std::swap(from, to);

    QSaveFile file(path);
    // Text: '\n' goes out as the platform's line end.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return Failed(path, file.errorString());

    // On the heap and watched: closing the window while the loop runs takes
    // the dialog with it.
    const QPointer<QProgressDialog> progress = new QProgressDialog(
        QCoreApplication::translate("TLogView", "Saving the log…"),
        QCoreApplication::translate("TLogView", "Cancel"), 0, kProgressSteps, view->window());
    struct DeleteLater {
        const QPointer<QProgressDialog>& dialog;
        ~DeleteLater() { delete dialog.data(); }
    } deleteProgress{progress};
    progress->setWindowModality(Qt::WindowModal);
    progress->setFixedSize(progress->sizeHint());
    progress->setWindowFlags((progress->windowFlags() | Qt::CustomizeWindowHint) &
                             ~(Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint));
    progress->setMinimumDuration(kProgressAfterMs);
    progress->setAutoReset(false);
    progress->setAutoClose(false);

    std::string out;
    const std::size_t lines = to.line - from.line + 1;
    for (LogPos at = from; at < to;) {
        const std::size_t nextLine = std::min(at.line + sliceLines, to.line);
        const LogPos next = nextLine == to.line ? to : LogPos{nextLine, 0};
        out.clear();
        // The lines before `to` do not change meanwhile: added lines go
        // after them, and the operator's keys and clicks wait (below).
        write(out, at, next);
        if (!WriteAll(file, out)) return Failed(path, file.errorString());
        at = next;
        progress->setValue(static_cast<int>(static_cast<double>(at.line - from.line) /
                                            static_cast<double>(lines) * kProgressSteps));
        // Until the modal progress dialog shows, input waits for the end of
        // the save; the port, the timers and the painting go on.
        QCoreApplication::processEvents(progress->isVisible() ? QEventLoop::AllEvents
                                                              : QEventLoop::ExcludeUserInputEvents);
        if (!alive || !progress || progress->wasCanceled()) {
            file.cancelWriting();
            return {TSaveOutcome::kCancelled, {}};
        }
    }
    if (!file.commit()) return Failed(path, file.errorString());
    return {};
}

}  // namespace brevikon
