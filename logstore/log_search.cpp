// SPDX-License-Identifier: GPL-3.0-or-later
#include "logstore/log_search.h"

#include <algorithm>
#include <utility>

namespace brevikon {

namespace {

// Windows-1251's capital letters beyond A-Z and А-Я with their small forms.
constexpr std::pair<unsigned char, unsigned char> kOtherCapitals[] = {
    {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D}, {0x8E, 0x9E},
    {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4}, {0xA8, 0xB8}, {0xAA, 0xBA},
    {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE},
};

// Begins with every byte standing for itself, then redirects the capitals. Latin letters and the
// block from 0xC0 lie 0x20 below their small forms (0x41 to 0x61, 0xC0 to 0xE0); the others follow
// no single distance and need the table.
constexpr std::array<unsigned char, 256> MakeFold() {
    std::array<unsigned char, 256> fold{};
    for (unsigned b = 0; b < 256; ++b) fold[b] = static_cast<unsigned char>(b);
    for (unsigned b = 'A'; b <= 'Z'; ++b) fold[b] = static_cast<unsigned char>(b + 0x20);
    for (unsigned b = 0xC0; b <= 0xDF; ++b) fold[b] = static_cast<unsigned char>(b + 0x20);
    for (const auto& [capital, small] : kOtherCapitals) fold[capital] = small;
    return fold;
}

constexpr std::array<unsigned char, 256> kFold = MakeFold();

// Where line `line` (of `block`) starts among the block's bytes.
std::size_t OffsetOf(const LogStore& store, const LogStore::Block& block, std::size_t line) {
    // Both views point into the same chunk's memory, so the pointers may be subtracted; `line`
    // must belong to `block`.
    return static_cast<std::size_t>(store.Line(line).data() - block.bytes.data());
}

// The place of byte `offset` of `block`, on the last line that starts at or
// before it.
LogPos PosAtOffset(const LogStore& store, const LogStore::Block& block, std::size_t offset) {
    std::size_t low = block.firstLine;
    std::size_t high = block.firstLine + block.lineCount - 1;
    while (low < high) {
        // Rounded up, because low = mid must make progress: with low 4 and high 5, rounding down
        // would give 4 for ever.
        const std::size_t mid = low + (high - low + 1) / 2;
        if (OffsetOf(store, block, mid) <= offset) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    // Empty lines share their start with the line after them. Taking the last such line gives the
    // one that really holds the byte.
    return {low, offset - OffsetOf(store, block, low)};
}

// The match `size` bytes long at `offset` of `block`, when it lies within one line.
std::optional<LogMatch> MatchAt(const LogStore& store, const LogStore::Block& block,
                                std::size_t offset, std::size_t size) {
    const LogPos at = PosAtOffset(store, block, offset);
    // Lines lie back to back without a break between them, so "ab" also turns up where "xa" meets
    // "by". There the column is 1, and 1 + 2 exceeds the line's 2 bytes.
    if (at.column + size > store.Line(at.line).size()) return std::nullopt;
    return LogMatch{at, {at.line, at.column + size}};
}

}  // namespace

unsigned char FoldCp1251(unsigned char byte) {
    return kFold[byte];
}

LogFinder::LogFinder(std::string_view cp1251, bool matchCase) : needle_(cp1251) {
    for (unsigned b = 0; b < 256; ++b) {
        fold_[b] = matchCase ? static_cast<unsigned char>(b) : kFold[b];
    }
    // The needle is folded once here, and the scanned bytes through the same table as they are
    // read, so the two compare directly.
    for (char& c : needle_) c = static_cast<char>(fold_[static_cast<unsigned char>(c)]);
    // Horspool's shifts, looked up by the folded byte under the needle's end.
    const std::size_t n = needle_.size();
    skip_.fill(std::max<std::size_t>(n, 1));
    // The last byte is left out, or its own shift would be 0 and the scan would stand still. For
    // "abca" the shifts are a 3, b 2, c 1 and 4 for the rest.
    for (std::size_t i = 0; i + 1 < n; ++i) skip_[static_cast<unsigned char>(needle_[i])] = n - 1 - i;
}

// Needs a needle that is not empty, which both callers ensure. A match may reach past
// `startsBefore`, but not past the end of `hay`.
std::size_t LogFinder::ScanFirst(std::string_view hay, std::size_t startsBefore) const {
    const std::size_t n = needle_.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(hay.data());
    const auto* needle = reinterpret_cast<const unsigned char*>(needle_.data());
    const unsigned char tail = needle[n - 1];
    for (std::size_t i = 0; i < startsBefore && i + n <= hay.size();) {
        const unsigned char last = fold_[bytes[i + n - 1]];
        if (last == tail) {
            std::size_t k = 0;
            while (k + 1 < n && fold_[bytes[i + k]] == needle[k]) ++k;
            if (k + 1 == n) return i;
        }
        i += skip_[last];
    }
    return std::string_view::npos;
}

std::optional<LogMatch> LogFinder::Forward(const LogStore& store, LogPos& from, LogPos limit,
                                           std::size_t budget) const {
    from = store.Clamp(from);
    limit = store.Clamp(limit);
    // With nothing to look for, the loop is skipped and the range counts as seen.
    if (Empty()) from = std::max(from, limit);
    const std::size_t n = needle_.size();
    std::size_t seen = 0;
    while (from < limit) {
        const LogStore::Block block = store.BlockOf(from.line);
        const std::size_t lastLine = block.firstLine + block.lineCount - 1;
        const std::size_t startOff = OffsetOf(store, block, from.line) + from.column;
        const bool limitHere = limit.line <= lastLine;
        const std::size_t endOff =
            limitHere ? OffsetOf(store, block, limit.line) + limit.column : block.bytes.size();
        // At least one byte, so that a budget of 0 still moves the search on.
        const std::size_t stopOff = std::min(endOff, startOff + std::max<std::size_t>(budget - seen, 1));
        // The extra n - 1 bytes let a match that starts just before stopOff be read whole.
        const std::string_view hay =
            block.bytes.substr(startOff, std::min(endOff, stopOff + n - 1) - startOff);
        for (std::size_t pos = 0;;) {
            const std::size_t r = ScanFirst(hay.substr(pos), stopOff - startOff - pos);
            if (r == std::string_view::npos) break;
            if (auto match = MatchAt(store, block, startOff + pos + r, n)) return match;
            // Goes on by one byte only, since a match within a line may overlap the one refused
            // for crossing lines.
            pos += r + 1;
        }
        seen += stopOff - startOff;
        if (stopOff == endOff) {
            // Nothing is missed between chunks, as a line lies wholly in one chunk.
            from = limitHere ? limit : LogPos{lastLine + 1, 0};
        } else {
            from = PosAtOffset(store, block, stopOff);
        }
        if (seen >= budget) break;
    }
    return std::nullopt;
}

std::optional<LogMatch> LogFinder::Backward(const LogStore& store, LogPos& from, LogPos limit,
                                            std::size_t budget) const {
    from = store.Clamp(from);
    limit = store.Clamp(limit);
    if (Empty()) from = std::min(from, limit);
    const std::size_t n = needle_.size();
    std::size_t seen = 0;
    while (limit < from) {
        const LogStore::Block block = store.BlockOf(from.line);
        const bool limitHere = limit.line >= block.firstLine;
        const std::size_t endOff = OffsetOf(store, block, from.line) + from.column;
        const std::size_t beginOff =
            limitHere ? OffsetOf(store, block, limit.line) + limit.column : 0;
        // At least 2 * n, because the next call resumes n - 1 bytes inside this window: even with
        // the budget spent, `from` moves back by n + 1 bytes.
        const std::size_t window = std::max(budget > seen ? budget - seen : 0, 2 * n);
        const std::size_t windowStart = endOff - std::min(endOff - beginOff, window);
        const std::string_view hay = block.bytes.substr(windowStart, endOff - windowStart);
        std::optional<LogMatch> lastMatch;
        for (std::size_t pos = 0;;) {
            const std::size_t r = ScanFirst(hay.substr(pos), hay.size());
            if (r == std::string_view::npos) break;
            if (auto match = MatchAt(store, block, windowStart + pos + r, n)) lastMatch = match;
            pos += r + 1;
        }
        // The window is scanned forwards and each match replaces the one before, which leaves the
        // match nearest to `from`.
        if (lastMatch) return lastMatch;
        seen += endOff - windowStart;
        if (windowStart == beginOff) {
            if (limitHere) {
                from = limit;
            } else {
                // Cannot run below 0: the limit lies on a line before this chunk.
                const std::size_t before = block.firstLine - 1;
                from = {before, store.Line(before).size()};
            }
        } else {
            // Matches that cross the window's start are still to be seen.
            from = PosAtOffset(store, block, windowStart + n - 1);
        }
        if (seen >= budget) break;
    }
    return std::nullopt;
}

LogSearch::LogSearch(const LogStore& store, std::string_view cp1251, bool matchCase, LogPos at,
                     bool forward)
    : finder_(cp1251, matchCase),
      forward_(forward),
      start_(store.Clamp(at)),
      at_(start_),
      limit_(forward ? store.End() : LogPos{}) {
    // An empty needle ends the search at once, without a match.
    done_ = finder_.Empty();
}

bool LogSearch::Step(const LogStore& store, std::size_t budget) {
    if (done_) return true;
    match_ = forward_ ? finder_.Forward(store, at_, limit_, budget)
                      : finder_.Backward(store, at_, limit_, budget);
    if (match_) {
        done_ = true;
    } else if (at_ == store.Clamp(limit_)) {
        // The pass has reached its limit. A first pass leads to a second, which begins with the
        // next Step; the second ends the search.
        if (wrapped_) {
            done_ = true;
        } else {
            // Round the end, up to where a match would take in the start.
            wrapped_ = true;
            // Clamped again, as the log may have changed since the search began.
            const LogPos start = store.Clamp(start_);
            const std::size_t reach = finder_.Size() - 1;
            if (forward_) {
                at_ = {};
                // The first pass saw only matches starting at or after the start. With start
                // column 10 and a needle of 4, the limit is 13, which admits a match from 9 to 13.
                limit_ = {start.line,
                          std::min(start.column + reach, store.Line(start.line).size())};
            } else {
                at_ = store.End();
                // The mirror case: from column 10 the limit is 7, so a match from 7 to 11 is
                // found. The min keeps the column from running below 0.
                limit_ = {start.line, start.column - std::min(start.column, reach)};
            }
        }
    }
    return done_;
}

std::optional<LogMatch> FindInLog(const LogStore& store, std::string_view cp1251, bool matchCase,
                                  LogPos at, bool forward) {
    LogSearch search(store, cp1251, matchCase, at, forward);
    // Steps of 64 MiB, repeated without returning to the caller until the search is over.
    while (!search.Step(store, std::size_t{64} << 20)) {
    }
    return search.Match();
}

}  // namespace brevikon
