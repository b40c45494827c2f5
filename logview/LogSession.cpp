// SPDX-License-Identifier: GPL-3.0-or-later
#include "logview/LogSession.h"

#include <QDateTime>
#include <QDir>
#include <cstdio>

namespace brevikon {

namespace {

QString FileError(const QString& path, const QString& reason) {
    return QObject::tr("Cannot write the session file \"%1\": %2")
        .arg(QDir::toNativeSeparators(path), reason);
}

// Rounds down also before 1970: -1 ms gives (-1 - 999) / 1000 = -1, where plain division would
// give second 0 and merge it with the second after the epoch.
std::int64_t SecondOf(std::int64_t msecs) {
    return msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000;
}

// "UTC+01:00", "UTC-03:30", "UTC+00:00".
std::string Zone(const QDateTime& at) {
    const int offset = at.offsetFromUtc();
    // The sign is kept apart from the size, or an offset of less than an hour west would lose it
    // in the division. -12600 s gives 210 minutes, printed as "UTC-03:30".
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    char text[16];
    std::snprintf(text, sizeof text, "UTC%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return text;
}

}  // namespace

std::string TLogSessionFile::StartLine(std::int64_t msecs) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(msecs);
    return "# Brevikon session file, started " +
           at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString() + ' ' + Zone(at);
}

std::string TLogSessionFile::DateLine(std::int64_t msecs) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(msecs);
    return "# " + at.toString(QStringLiteral("yyyy-MM-dd")).toStdString() + ' ' + Zone(at);
}

TLogSessionFile::TLogSessionFile(QObject* parent) : QObject(parent) {
    flush_.setSingleShot(true);
    flush_.setInterval(kFlushMs);
    connect(&flush_, &QTimer::timeout, this, &TLogSessionFile::Flush);
}

TLogSessionFile::~TLogSessionFile() {
    Stop();
}

QString TLogSessionFile::Start(const QString& path) {
    // An earlier session is written out and closed before the name changes, so its waiting lines
    // go to its own file.
    Stop();
    file_.setFileName(path);
    // Unbuffered: what Flush writes is with the system at once, so only a
    // failure of the machine itself can lose it.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text |
                    QIODevice::Unbuffered)) {
        return FileError(path, file_.errorString());
    }
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(now);
    // The start line already carries this day and offset, so CheckDate adds no date line until one
    // of them changes.
    checkedSecond_ = SecondOf(now);
    day_ = at.date();
    offset_ = at.offsetFromUtc();
    // Written directly, not through pending_, so that a failure is returned to the caller and not
    // emitted as Failed.
    const QString error = WriteWhole(StartLine(now) + '\n');
    if (!error.isEmpty()) file_.close();
    return error;
}

void TLogSessionFile::CheckDate(std::int64_t msecs) {
    const std::int64_t second = SecondOf(msecs);
    // The day and the offset are looked up once for each new second, not for each call. The test
    // is for a different second, not a later one, so a clock set back over midnight also gets its
    // date line.
    if (second == checkedSecond_) return;
    checkedSecond_ = second;
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(msecs);
    if (at.date() == day_ && at.offsetFromUtc() == offset_) return;
    day_ = at.date();
    offset_ = at.offsetFromUtc();
    pending_ += DateLine(msecs);
    pending_.push_back('\n');
}

void TLogSessionFile::Stop() {
    if (!file_.isOpen()) return;
    Flush();
    file_.close();
}

void TLogSessionFile::Add(std::string_view lines, std::int64_t time) {
    if (!file_.isOpen()) return;
    // Must come before the loop, since the date line goes into pending_ ahead of the lines it
    // dates.
    CheckDate(time);
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        // Without a '\n' left, end is npos and substr takes the whole rest. "a\nb" gives "a", then
        // "b" and the break, and both get the same time and a line end.
        const std::string_view line = lines.substr(0, end);
        format_.Append(pending_, time);
        AppendCp1251AsUtf8(pending_, line);
        pending_.push_back('\n');
        if (end == std::string_view::npos) break;
        lines.remove_prefix(end + 1);
    }
    // A running timer is left alone: starting it again at each call would put the write off for as
    // long as lines keep coming.
    if (!flush_.isActive()) flush_.start();
}

// A write that fails part of the way (a full disk) is cut back to where the
// file ended before it, so that no line is left without its end.
QString TLogSessionFile::WriteWhole(std::string_view bytes) {
    const qint64 before = file_.size();
    if (WriteAll(file_, bytes)) return {};
    // The reason is read before the resize, which is a file operation too and may change
    // errorString().
    const QString message = FileError(file_.fileName(), file_.errorString());
    file_.resize(before);
    return message;
}

void TLogSessionFile::Flush() {
    flush_.stop();
    if (pending_.empty() || !file_.isOpen()) return;
    const QString error = WriteWhole(pending_);
    // Dropped also after a failed write, so a file started later does not begin with lines of this
    // one.
    pending_.clear();
    if (error.isEmpty()) return;
    // Closed before the signal, so that a slot sees Active() as false and may call Start again.
    file_.close();
    emit Failed(error);
}

}  // namespace brevikon
