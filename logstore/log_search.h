// SPDX-License-Identifier: GPL-3.0-or-later
// Finding a text in the command log: straight over the store's chunks of
// Windows-1251 bytes, a chunk at a time, with letters of either case taken
// alike where asked (Latin and Cyrillic). A match lies within one line. The
// search goes in steps of a bounded number of bytes, so that a caller with
// an event loop can keep answering between them. No Qt.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "logstore/log_store.h"

namespace brevikon {

// The Windows-1251 byte with its letter's small form; other bytes as they are.
unsigned char FoldCp1251(unsigned char byte);

struct LogMatch {
    LogPos from;
    LogPos to;
    friend bool operator==(const LogMatch&, const LogMatch&) = default;
};

// What to look for, made ready for scanning.
class LogFinder {
  public:
    LogFinder(std::string_view cp1251, bool matchCase);

    bool Empty() const { return needle_.empty(); }
    std::size_t Size() const { return needle_.size(); }

    // The first match that starts at or after `from` and ends at or before
    // `limit`, looking at no more than about `budget` bytes. Without a
    // match, `from` is moved to where the next call goes on, and equals
    // `limit` once all is seen.
    std::optional<LogMatch> Forward(const LogStore& store, LogPos& from, LogPos limit,
                                    std::size_t budget) const;
    // The last match that ends at or before `from` and starts at or after
    // `limit`; without one, `from` is moved back towards `limit`.
    std::optional<LogMatch> Backward(const LogStore& store, LogPos& from, LogPos limit,
                                     std::size_t budget) const;

  private:
    // The offset of the first match in `hay` that starts before `startsBefore`.
    std::size_t ScanFirst(std::string_view hay, std::size_t startsBefore) const;

    std::string needle_;  // folded unless the case matters
    std::array<unsigned char, 256> fold_{};
    std::array<std::size_t, 256> skip_{};
};

// A whole search from a place, in one direction, going round the end of the
// text to the place again, run in steps.
class LogSearch {
  public:
    // Forward: from `at` on (put the end of the selection there); backward:
    // from `at` back (its start).
    LogSearch(const LogStore& store, std::string_view cp1251, bool matchCase, LogPos at,
              bool forward);

    // Goes on for about `budget` bytes; true once the search is over.
    bool Step(const LogStore& store, std::size_t budget);
    bool Done() const { return done_; }
    // The match found, if any, and whether the search went round the end.
    const std::optional<LogMatch>& Match() const { return match_; }
    bool Wrapped() const { return wrapped_; }

  private:
    LogFinder finder_;
    bool forward_;
    LogPos start_;
    LogPos at_;
    LogPos limit_;
    bool wrapped_ = false;
    bool done_ = false;
    std::optional<LogMatch> match_;
};

// LogSearch run to its end.
std::optional<LogMatch> FindInLog(const LogStore& store, std::string_view cp1251, bool matchCase,
                                  LogPos at, bool forward);

}  // namespace brevikon
