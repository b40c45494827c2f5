// SPDX-License-Identifier: GPL-3.0-or-later
#include "logview/LogText.h"

#include <QDateTime>
#include <QTime>
#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "protocol/cp1251.h"

namespace brevikon {

namespace {

// Each Windows-1251 byte as UTF-8 (at most four bytes), made once.
struct Utf8Table {
    std::array<std::array<char, 4>, 256> bytes{};
    // Entries in bytes have no terminating zero, so the length here is what says how much of each
    // counts.
    std::array<unsigned char, 256> sizes{};
    Utf8Table() {
        for (unsigned b = 0; b < 256; ++b) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "[%02X]", b);
            // Marked bytes take their bracketed form here, so AppendCp1251AsUtf8 needs no case for
            // them. "[7F]" fills all four bytes of an entry.
            const std::string utf8 = IsMarkByte(static_cast<unsigned char>(b))
                                         ? std::string(hex)
                                         : Cp1251ToUtf8(std::string(1, static_cast<char>(b)));
            sizes[b] = static_cast<unsigned char>(std::min<std::size_t>(utf8.size(), 4));
            std::copy_n(utf8.begin(), sizes[b], bytes[b].begin());
        }
    }
};

// Built at the first call and shared by later ones; the language makes that first construction
// safe between threads.
const Utf8Table& Utf8() {
    static const Utf8Table table;
    return table;
}

}  // namespace

// Copies runs of bytes below 0x7F whole and looks up the byte that ends each run. For "ab", 0x7F,
// "c" it appends "ab", then "[7F]", goes on at i = 3 and appends "c".
void AppendCp1251AsUtf8(std::string& out, std::string_view bytes) {
    const Utf8Table& table = Utf8();
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII (DEL aside) go across as they are.
        std::size_t j = i;
        while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x7F) ++j;
        out.append(bytes.substr(i, j - i));
        if (j == bytes.size()) break;
        const auto b = static_cast<unsigned char>(bytes[j]);
        out.append(table.bytes[b].data(), table.sizes[b]);
        i = j + 1;
    }
}

bool WriteAll(QFileDevice& file, std::string_view bytes) {
    while (!bytes.empty()) {
        const qint64 written = file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        // Zero counts as a failure too, or a device that takes nothing would keep the loop running
        // forever.
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void TTimeFormat::Append(std::string& out, std::int64_t msecs) {
    // Rounded down so that the milliseconds below stay within 0 to 999 before the epoch too: -1
    // gives second -1 and 999 ms.
    const std::int64_t second = msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000;
    if (second != second_) {
        second_ = second;
        const QTime time = QDateTime::fromSecsSinceEpoch(second).time();
        std::snprintf(hms_, sizeof hms_, "%02d:%02d:%02d", time.hour(), time.minute(),
                      time.second());
    }
    // Eight characters of time, the point, three digits and the blank make 13, and one more holds
    // the terminating zero.
    char text[kChars + 1];
    std::snprintf(text, sizeof text, "%s.%03d ", hms_, static_cast<int>(msecs - second * 1000));
    out.append(text, kChars);
}

QString TTimeFormat::Text(std::int64_t msecs) {
    std::string text;
    Append(text, msecs);
    text.pop_back();
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

void AppendLogUtf8(std::string& out, const LogStore& store, LogPos from, LogPos to, bool times,
                   TTimeFormat& format) {
    from = store.Clamp(from);
    to = store.Clamp(to);
    // The ends may come in either order, as an anchor behind its caret does.
    if (to < from) std::swap(from, to);
    for (std::size_t line = from.line; line <= to.line; ++line) {
        std::string_view bytes = store.Line(line);
        if (line == to.line) bytes = bytes.substr(0, to.column);
        std::size_t start = 0;
        if (line == from.line) start = std::min(from.column, bytes.size());
        const bool startInRange =
            (line > from.line || from.column == 0) && (line < to.line || to.column > 0);
        if (times && startInRange) {
            const std::int64_t time = store.Time(line);
            // Lines without a logged time go out with no time and no padding.
            if (time != LogStore::kNoTime) format.Append(out, time);
        }
        AppendCp1251AsUtf8(out, bytes.substr(start));
        // Line ends go between lines only, so a range within one line adds none.
        if (line != to.line) out.push_back('\n');
    }
}

}  // namespace brevikon
