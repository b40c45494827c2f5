// SPDX-License-Identifier: GPL-3.0-or-later
// The command log's text as others read it: the local time of a logged line
// ("12:34:56.789"), and a range of the log as UTF-8, with each logged
// line's time in front where times are shown.
#pragma once

#include <QFileDevice>
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

#include "logstore/log_store.h"

namespace brevikon {

// The bytes from 0x20 up that have no character to show: DEL (0x7F) and
// 0x98, which Windows-1251 leaves unassigned. The box shows each as a mark,
// and the text it gives others (Copy, Save As, the session file) writes it
// as bracketed hex, "[7F]" and "[98]", which brevikon-cli decode reads back.
constexpr bool IsMarkByte(unsigned char byte) {
    return byte == 0x7F || byte == 0x98;
}

// Local times of day to the millisecond, converted from the system's clock
// once a second rather than once a line.
class TTimeFormat {
  public:
    // "HH:mm:ss.zzz" and a blank.
    static constexpr int kChars = 13;

    // Appends the time of `msecs` (since the epoch) and a blank.
    void Append(std::string& out, std::int64_t msecs);
    QString Text(std::int64_t msecs);

  private:
    std::int64_t second_ = LogStore::kNoTime;
    char hms_[9] = {};
};

// Writes all of `bytes` to `file`; false when the device fails, with the
// reason in its errorString() (a short write is tried again, so that the
// failure behind it is the one reported).
bool WriteAll(QFileDevice& file, std::string_view bytes);

// Appends Windows-1251 `bytes` as UTF-8, marked bytes as bracketed hex.
void AppendCp1251AsUtf8(std::string& out, std::string_view bytes);

// Appends the log's text from `from` to `to` as UTF-8, lines ended by '\n'.
// With `times`, a logged line whose start lies in the range gets its time
// and a blank in front of it.
void AppendLogUtf8(std::string& out, const LogStore& store, LogPos from, LogPos to, bool times,
                   TTimeFormat& format);

}  // namespace brevikon
