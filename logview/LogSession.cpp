// SPDX-License-Identifier: GPL-3.0-or-later
#include "logview/LogSession.h"

#include <QDir>

namespace brevikon {

namespace {

QString FileError(const QString& path, const QString& reason) {
    return QObject::tr("Cannot write the session file \"%1\": %2")
        .arg(QDir::toNativeSeparators(path), reason);
}

}  // namespace

TLogSessionFile::TLogSessionFile(QObject* parent) : QObject(parent) {
    flush_.setSingleShot(true);
    flush_.setInterval(kFlushMs);
    connect(&flush_, &QTimer::timeout, this, &TLogSessionFile::Flush);
}

TLogSessionFile::~TLogSessionFile() {
    Stop();
}

QString TLogSessionFile::Start(const QString& path) {
    Stop();
    file_.setFileName(path);
    // Unbuffered: what Flush writes is with the system at once, so only a
    // failure of the machine itself can lose it.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text |
                    QIODevice::Unbuffered)) {
        return FileError(path, file_.errorString());
    }
    return {};
}

void TLogSessionFile::Stop() {
    if (!file_.isOpen()) return;
    Flush();
    file_.close();
}

void TLogSessionFile::Add(std::string_view lines, std::int64_t time) {
    if (!file_.isOpen()) return;
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        const std::string_view line = lines.substr(0, end);
        format_.Append(pending_, time);
        AppendCp1251AsUtf8(pending_, line);
        pending_.push_back('\n');
        if (end == std::string_view::npos) break;
        lines.remove_prefix(end + 1);
    }
    if (!flush_.isActive()) flush_.start();
}

void TLogSessionFile::Flush() {
    flush_.stop();
    if (pending_.empty() || !file_.isOpen()) return;
    if (!WriteAll(file_, pending_)) {
        const QString message = FileError(file_.fileName(), file_.errorString());
        pending_.clear();
        file_.close();
        emit Failed(message);
        return;
    }
    pending_.clear();
}

}  // namespace brevikon
