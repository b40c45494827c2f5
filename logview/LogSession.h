// SPDX-License-Identifier: GPL-3.0-or-later
// The session file: every logged line, with its time, appended as UTF-8 to a
// file the operator chose, while the log runs. Its first line gives the
// date, the time and the time zone it starts at, and a line with the date
// and the zone comes before the first line of each new day (or of a new
// offset from UTC), so every time in it is whole. Lines are gathered in
// memory and written out at least every kFlushMs, so a crash or a kill
// loses at most that much; a failed write is taken back from the file, so
// that only whole lines stay in it, and stops the file with a message.
#pragma once

#include <QDate>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <string>
#include <string_view>

#include "logview/LogText.h"

namespace brevikon {

class TLogSessionFile : public QObject {
    Q_OBJECT

  public:
    explicit TLogSessionFile(QObject* parent = nullptr);
    ~TLogSessionFile() override;

    // Opens `path` for appending (made when missing); an empty string when
    // open, else the message naming the file and the reason.
    QString Start(const QString& path);
    // Writes what waits and closes the file.
    void Stop();
    bool Active() const { return file_.isOpen(); }
    QString Path() const { return file_.fileName(); }

    // Windows-1251 lines, each ended by '\n' (a last one without is a line
    // too), logged at `time`.
    void Add(std::string_view lines, std::int64_t time);

    // The longest a logged line waits before it is written out.
    static constexpr int kFlushMs = 500;

  signals:
    // A write failed: the file is closed; `message` names it and the reason.
    void Failed(const QString& message);

  private:
    // "# Brevikon session file, started 2026-12-31 23:59:58 UTC+01:00" and
    // "# 2027-01-01 UTC+01:00", without their line ends.
    static std::string StartLine(std::int64_t msecs);
    static std::string DateLine(std::int64_t msecs);

    void Flush();
    // Writes `bytes` whole or not at all: an empty string, or the message.
    QString WriteWhole(std::string_view bytes);
    // Puts the date line before lines logged at `msecs` when the day or the
    // zone differs from the last line's.
    void CheckDate(std::int64_t msecs);

    QFile file_;
    std::string pending_;
    QTimer flush_;
    TTimeFormat format_;
    std::int64_t checkedSecond_ = 0;  // the second CheckDate last looked at
    QDate day_;
    int offset_ = 0;  // from UTC, in seconds
};

}  // namespace brevikon
