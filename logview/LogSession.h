// SPDX-License-Identifier: GPL-3.0-or-later
// The session file: every logged line, with its time, appended as UTF-8 to a
// file the operator chose, while the log runs. Lines are gathered in memory
// and written out at least every kFlushMs, so a crash or a kill loses at
// most that much; a failed write stops the file and says why.
#pragma once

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
    void Flush();

    QFile file_;
    std::string pending_;
    QTimer flush_;
    TTimeFormat format_;
};

}  // namespace brevikon
