// SPDX-License-Identifier: GPL-3.0-or-later
#include "logstore/log_store.h"

#include "logstore/page_memory.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace brevikon {

// One reservation of pages: the lines' bytes from its start up, the end offset
// of each line from its end down. Pages are taken from the system as they
// are first written and all go back when the chunk goes.
class LogStore::Chunk {
  public:
    // A chunk with room for at least `bytes` bytes in `lines` lines.
    Chunk(std::size_t bytes, std::size_t lines) {
        const std::size_t page = pages::Size();
        const std::size_t need = bytes + kEntryBytes * lines;
        if (need > std::numeric_limits<std::uint32_t>::max() - page) {
            throw std::length_error("a log line of more than 4 GiB");
        }
        capacity_ = (std::max(kChunkBytes, need) + page - 1) / page * page;
        base_ = static_cast<char*>(pages::Reserve(capacity_));
    }
    ~Chunk() {
        if (base_) pages::Release(base_, capacity_);
    }
    Chunk(Chunk&& other) noexcept
        : base_(std::exchange(other.base_, nullptr)),
          capacity_(std::exchange(other.capacity_, 0)),
          size_(std::exchange(other.size_, 0)),
          lines_(std::exchange(other.lines_, 0)) {}
    Chunk& operator=(Chunk&& other) noexcept {
        if (this != &other) {
            if (base_) pages::Release(base_, capacity_);
            base_ = std::exchange(other.base_, nullptr);
            capacity_ = std::exchange(other.capacity_, 0);
            size_ = std::exchange(other.size_, 0);
            lines_ = std::exchange(other.lines_, 0);
        }
        return *this;
    }

    std::size_t Lines() const { return lines_; }
    std::size_t ByteCount() const { return size_; }
    std::size_t Capacity() const { return capacity_; }

    std::string_view Line(std::size_t j) const {
        const std::uint32_t start = Start(j);
        return {base_ + start, End(j) - start};
    }

    // Whether `bytes` more bytes in `lines` more lines fit.
    bool Room(std::size_t bytes, std::size_t lines) const {
        return size_ + bytes + kEntryBytes * (lines_ + lines) <= capacity_;
    }

    void Push(std::string_view line, std::int64_t time) {
        if (!line.empty()) std::memcpy(base_ + size_, line.data(), line.size());
        size_ += static_cast<std::uint32_t>(line.size());
        EndRef(lines_) = size_;
        SetTime(lines_++, time);
    }

    std::int64_t Time(std::size_t j) const {
        std::int64_t time;
        std::memcpy(&time, Entry(j) + 1, sizeof time);
        return time;
    }
    void SetTime(std::size_t j, std::int64_t time) {
        std::memcpy(Entry(j) + 1, &time, sizeof time);
    }

    // All bytes of the chunk's lines, back to back.
    std::string_view Bytes() const { return {base_, size_}; }

    // Drops the last line, which must be empty.
    void DropLast() { --lines_; }

    // Replaces bytes [from, to) of line `j` by `text`; the room is checked
    // by the caller.
    void ReplaceInLine(std::size_t j, std::size_t from, std::size_t to, std::string_view text) {
        const std::size_t start = Start(j);
        const std::size_t a = start + from;
        const std::size_t b = start + to;
        std::memmove(base_ + a + text.size(), base_ + b, size_ - b);
        if (!text.empty()) std::memcpy(base_ + a, text.data(), text.size());
        const auto delta = static_cast<std::uint32_t>(text.size() - (to - from));  // modular
        size_ += delta;
        for (std::size_t k = j; k < lines_; ++k) EndRef(k) += delta;
    }

  private:
    // A line's entry in the index: its end, then its time (8 bytes, kept
    // unaligned).
    static constexpr std::size_t kEntryBytes = 3 * sizeof(std::uint32_t);
    std::uint32_t* Entry(std::size_t j) const {
        return reinterpret_cast<std::uint32_t*>(base_ + capacity_ - kEntryBytes * (j + 1));
    }
    std::uint32_t& EndRef(std::size_t j) { return *Entry(j); }
    std::uint32_t End(std::size_t j) const { return *Entry(j); }
    std::uint32_t Start(std::size_t j) const { return j == 0 ? 0 : End(j - 1); }

    char* base_ = nullptr;
    std::size_t capacity_ = 0;
    std::uint32_t size_ = 0;
    std::uint32_t lines_ = 0;
};

LogStore::LogStore() = default;
LogStore::~LogStore() = default;
LogStore::LogStore(LogStore&& other) noexcept
    : chunks_(std::move(other.chunks_)),
      firstLine_(std::move(other.firstLine_)),
      lineCount_(std::exchange(other.lineCount_, 1)),
      byteCount_(std::exchange(other.byteCount_, 0)) {
    other.chunks_.clear();
    other.firstLine_.clear();
}
LogStore& LogStore::operator=(LogStore&& other) noexcept {
    if (this != &other) {
        chunks_ = std::move(other.chunks_);
        firstLine_ = std::move(other.firstLine_);
        lineCount_ = std::exchange(other.lineCount_, 1);
        byteCount_ = std::exchange(other.byteCount_, 0);
        other.chunks_.clear();
        other.firstLine_.clear();
    }
    return *this;
}

std::size_t LogStore::ChunkCount() const {
    return chunks_.size();
}

LogStore::Located LogStore::Locate(std::size_t line) const {
    const auto after = std::upper_bound(firstLine_.begin(), firstLine_.end(), line);
    const auto chunk = static_cast<std::size_t>(after - firstLine_.begin()) - 1;
    return {chunk, line - firstLine_[chunk]};
}

std::string_view LogStore::Line(std::size_t index) const {
    if (chunks_.empty() || index >= lineCount_) return {};
    const Located at = Locate(index);
    return chunks_[at.chunk].Line(at.line);
}

std::int64_t LogStore::Time(std::size_t index) const {
    if (chunks_.empty() || index >= lineCount_) return kNoTime;
    const Located at = Locate(index);
    return chunks_[at.chunk].Time(at.line);
}

void LogStore::SetTime(std::size_t index, std::int64_t time) {
    if (chunks_.empty() || index >= lineCount_) return;
    const Located at = Locate(index);
    chunks_[at.chunk].SetTime(at.line, time);
}

LogStore::Block LogStore::BlockOf(std::size_t line) const {
    if (chunks_.empty() || line >= lineCount_) return {std::min(line, lineCount_ - 1), 1, {}};
    const Located at = Locate(line);
    const Chunk& chunk = chunks_[at.chunk];
    return {firstLine_[at.chunk], chunk.Lines(), chunk.Bytes()};
}

void LogStore::PushLine(std::vector<Chunk>& chunks, std::string_view line, std::int64_t time) {
    if (chunks.empty() || !chunks.back().Room(line.size(), 1)) {
        // One spare line of room, so that a long line's chunk can still take
        // the empty line that follows it.
        chunks.emplace_back(line.size(), 2);
    }
    chunks.back().Push(line, time);
}

void LogStore::Renumber(std::size_t fromChunk) {
    firstLine_.resize(chunks_.size());
    for (std::size_t i = fromChunk; i < chunks_.size(); ++i) {
        firstLine_[i] = i == 0 ? 0 : firstLine_[i - 1] + chunks_[i - 1].Lines();
    }
}

void LogStore::AppendLine(std::string_view line, std::int64_t time) {
    // A line break inside starts a further line, as it would in the text.
    if (line.find('\n') != std::string_view::npos) {
        AppendLines(line, time);
        return;
    }
    const std::size_t chunksBefore = chunks_.size();
    if (chunks_.empty()) {
        PushLine(chunks_, line, time);
        PushLine(chunks_, {}, kNoTime);
        lineCount_ = 2;
    } else if (Chunk& last = chunks_.back(); !last.Line(last.Lines() - 1).empty()) {
        // A line left without a break keeps its own line.
        PushLine(chunks_, line, time);
        PushLine(chunks_, {}, kNoTime);
        lineCount_ += 2;
    } else if (last.Room(line.size(), 0)) {
        last.ReplaceInLine(last.Lines() - 1, 0, 0, line);
        last.SetTime(last.Lines() - 1, time);
        PushLine(chunks_, {}, kNoTime);
        lineCount_ += 1;
    } else {
        // The empty last line moves on to a new chunk, filled with `line`.
        last.DropLast();
        if (last.Lines() == 0) chunks_.pop_back();
        PushLine(chunks_, line, time);
        PushLine(chunks_, {}, kNoTime);
        lineCount_ += 1;
    }
    byteCount_ += line.size();
    Renumber(chunksBefore == 0 ? 0 : chunksBefore - 1);
}

void LogStore::AppendLines(std::string_view lines, std::int64_t time) {
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        if (end == std::string_view::npos) {
            AppendLine(lines, time);
            return;
        }
        AppendLine(lines.substr(0, end), time);
        lines.remove_prefix(end + 1);
    }
}

void LogStore::Clear() {
    std::vector<Chunk>().swap(chunks_);
    std::vector<std::size_t>().swap(firstLine_);
    lineCount_ = 1;
    byteCount_ = 0;
}

LogPos LogStore::Clamp(LogPos pos) const {
    pos.line = std::min(pos.line, lineCount_ - 1);
    pos.column = std::min(pos.column, Line(pos.line).size());
    return pos;
}

LogPos LogStore::Replace(LogPos from, LogPos to, std::string_view text) {
    from = Clamp(from);
    to = Clamp(to);
    if (to < from) std::swap(from, to);

    // Where the inserted text ends.
    const std::size_t breaks = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    const std::size_t lastBreak = text.rfind('\n');
    const LogPos behind{from.line + breaks,
                        breaks == 0 ? from.column + text.size() : text.size() - lastBreak - 1};

    if (chunks_.empty()) {
        if (text.empty()) return from;
        PushLine(chunks_, {}, kNoTime);
        Renumber(0);
    }
    const Located a = Locate(from.line);
    const Located b = Locate(to.line);

    // Within one line, in place, when the chunk has room.
    if (breaks == 0 && from.line == to.line) {
        Chunk& chunk = chunks_[a.chunk];
        const std::size_t removed = to.column - from.column;
        if (text.size() <= removed || chunk.Room(text.size() - removed, 0)) {
            chunk.ReplaceInLine(a.line, from.column, to.column, text);
            byteCount_ = byteCount_ + text.size() - removed;
            return behind;
        }
    }

    // Otherwise the chunks from the first to the last touched are built
    // anew: the lines before `from` in the first, the joined middle, the
    // lines after `to` in the last. Chunks in between are simply dropped.
    std::vector<Chunk> fresh;
    const Chunk& first = chunks_[a.chunk];
    const Chunk& last = chunks_[b.chunk];
    for (std::size_t j = 0; j < a.line; ++j) PushLine(fresh, first.Line(j), first.Time(j));
    // A line keeps its time while its start stays. Text that ends with a
    // line break put at the very start of a line pushes that start down to
    // the last new line; lines removed from their start up to the start of
    // another leave the other's start, and time, in their place.
    const bool startMoves = from.column == 0 && to.column == 0 && breaks > 0 &&
                            lastBreak + 1 == text.size();
    const std::int64_t firstTime =
        startMoves ? kNoTime
                   : (from.column == 0 && to.column == 0 && text.empty() ? last.Time(b.line)
                                                                         : first.Time(a.line));
    const std::int64_t lastTime = startMoves ? last.Time(b.line) : kNoTime;
    std::string middle;
    const std::string_view lineA = first.Line(a.line);
    const std::string_view lineB = last.Line(b.line);
    middle.reserve(from.column + text.size() + (lineB.size() - to.column));
    middle.append(lineA.substr(0, from.column));
    middle.append(text);
    middle.append(lineB.substr(to.column));
    std::size_t middleAt = 0;
    for (std::size_t piece = 0, pieces = breaks + 1;; ++piece) {
        const std::size_t end = middle.find('\n', middleAt);
        const std::int64_t time = piece == 0 ? firstTime : piece + 1 == pieces ? lastTime : kNoTime;
        PushLine(fresh, std::string_view(middle).substr(middleAt, end - middleAt), time);
        if (end == std::string::npos) break;
        middleAt = end + 1;
    }
    for (std::size_t j = b.line + 1; j < last.Lines(); ++j) PushLine(fresh, last.Line(j), last.Time(j));

    std::size_t oldLines = 0;
    std::size_t oldBytes = 0;
    for (std::size_t c = a.chunk; c <= b.chunk; ++c) {
        oldLines += chunks_[c].Lines();
        oldBytes += chunks_[c].ByteCount();
    }
    std::size_t newLines = 0;
    std::size_t newBytes = 0;
    for (const Chunk& c : fresh) {
        newLines += c.Lines();
        newBytes += c.ByteCount();
    }
    const auto at = chunks_.begin() + static_cast<std::ptrdiff_t>(a.chunk);
    chunks_.erase(at, chunks_.begin() + static_cast<std::ptrdiff_t>(b.chunk) + 1);
    chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(a.chunk),
                   std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    lineCount_ = std::max<std::size_t>(1, lineCount_ + newLines - oldLines);
    byteCount_ = byteCount_ + newBytes - oldBytes;
    Renumber(a.chunk);
    return behind;
}

std::string LogStore::Text(LogPos from, LogPos to) const {
    from = Clamp(from);
    to = Clamp(to);
    if (to < from) std::swap(from, to);
    std::string text;
    if (chunks_.empty()) return text;
    Located at = Locate(from.line);
    // The size first, so that a text of any length is copied once.
    std::size_t size = 0;
    {
        Located walk = at;
        for (std::size_t line = from.line; line <= to.line; ++line) {
            if (walk.line == chunks_[walk.chunk].Lines()) walk = {walk.chunk + 1, 0};
            size += chunks_[walk.chunk].Line(walk.line).size() + 1;
            ++walk.line;
        }
    }
    text.reserve(size);
    for (std::size_t line = from.line; line <= to.line; ++line) {
        if (at.line == chunks_[at.chunk].Lines()) at = {at.chunk + 1, 0};
        std::string_view bytes = chunks_[at.chunk].Line(at.line);
        ++at.line;
        if (line == to.line) bytes = bytes.substr(0, to.column);
        if (line == from.line) bytes = bytes.substr(std::min(from.column, bytes.size()));
        text.append(bytes);
        if (line != to.line) text.push_back('\n');
    }
    return text;
}

std::size_t LogStore::ReservedBytes() const {
    std::size_t bytes =
        firstLine_.capacity() * sizeof(std::size_t) + chunks_.capacity() * sizeof(Chunk);
    for (const Chunk& c : chunks_) bytes += c.Capacity();
    return bytes;
}

}  // namespace brevikon
