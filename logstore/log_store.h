// SPDX-License-Identifier: GPL-3.0-or-later
// The command log's text: lines of Windows-1251 bytes, kept in large chunks
// with an index of line ends and times, so that a line costs its bytes and
// twelve more, whatever the rate at which lines come. No Qt.
//
// The text is a sequence of lines; joined by '\n' they give the whole text.
// There is always at least one line (the last, after the final line break,
// is empty when the text ends with one). A line lies whole in one chunk; a
// chunk is one anonymous mapping whose bytes grow from its start and whose
// index of line ends grows down from its end, so emptying the log gives the
// memory straight back to the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace brevikon {

// A place in the text: a line and a byte offset in it (one byte is one
// character in Windows-1251).
struct LogPos {
    std::size_t line = 0;
    std::size_t column = 0;
    friend auto operator<=>(const LogPos&, const LogPos&) = default;
};

class LogStore {
  public:
    // The usual size of a chunk; a longer line gets a chunk of its own.
    static constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

    LogStore();
    ~LogStore();
    LogStore(LogStore&& other) noexcept;
    LogStore& operator=(LogStore&& other) noexcept;
    LogStore(const LogStore&) = delete;
    LogStore& operator=(const LogStore&) = delete;

    // A line's time when it has none (typed lines).
    static constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();

    // Lines in the text, at least 1.
    std::size_t LineCount() const { return lineCount_; }
    // Bytes of text, line breaks included.
    std::size_t Size() const { return byteCount_ + lineCount_ - 1; }
    bool Empty() const { return lineCount_ == 1 && byteCount_ == 0; }

    // The bytes of line `index` (< LineCount()), valid until the next change.
    std::string_view Line(std::size_t index) const;
    // The time given with line `index` when it was appended (the caller's
    // clock, milliseconds), kNoTime for lines the operator typed. A line
    // keeps its time through edits while its start stays.
    std::int64_t Time(std::size_t index) const;
    // Gives line `index` (< LineCount(); else nothing happens) the time
    // `time`, as an undone edit gives removed lines theirs back.
    void SetTime(std::size_t index, std::int64_t time);

    // The chunk that holds line `line`: its first line, its number of lines
    // and all their bytes back to back, without line breaks; valid until
    // the next change. For scanning the text a chunk at a time.
    struct Block {
        std::size_t firstLine = 0;
        std::size_t lineCount = 0;
        std::string_view bytes;
    };
    Block BlockOf(std::size_t line) const;
    // The last place of the text.
    LogPos End() const { return {lineCount_ - 1, Line(lineCount_ - 1).size()}; }

    // Puts `line` after all text on a line of its own, ended by a line break:
    // a last line left without a break is ended first. A '\n' in `line`
    // starts a further line.
    // `time` goes with each appended line.
    void AppendLine(std::string_view line, std::int64_t time = kNoTime);
    // AppendLine for each line of `lines`, a text of lines each ended by '\n'
    // (a last line without '\n' is appended too).
    void AppendLines(std::string_view lines, std::int64_t time = kNoTime);

    // Empties the text and gives its memory back.
    void Clear();

    // Replaces the text between `from` and `to` (in either order; clamped to
    // the text) by `text`, whose '\n' start new lines. Returns the place
    // behind the inserted text. Costs the size of the chunks at both ends and
    // of `text`, not of the text in between.
    LogPos Replace(LogPos from, LogPos to, std::string_view text);
    LogPos Insert(LogPos at, std::string_view text) { return Replace(at, at, text); }
    void Remove(LogPos from, LogPos to) { Replace(from, to, {}); }

    // The text between two places, lines joined by '\n'.
    std::string Text(LogPos from, LogPos to) const;
    std::string Text() const { return Text({}, End()); }

    // `pos` moved onto the text: the line at most the last, the column at
    // most the line's length.
    LogPos Clamp(LogPos pos) const;

    // Bytes held from the system for the text and its index.
    std::size_t ReservedBytes() const;
    std::size_t ChunkCount() const;

  private:
    class Chunk;
    struct Located {
        std::size_t chunk;
        std::size_t line;  // within the chunk
    };

    Located Locate(std::size_t line) const;
    // Adds one line after the last line of `chunks`, in the last chunk when
    // it has room.
    static void PushLine(std::vector<Chunk>& chunks, std::string_view line, std::int64_t time);
    void Renumber(std::size_t fromChunk);

    std::vector<Chunk> chunks_;
    // The number of the first line of each chunk.
    std::vector<std::size_t> firstLine_;
    std::size_t lineCount_ = 1;
    std::size_t byteCount_ = 0;  // line breaks not counted
};

}  // namespace brevikon
