// SPDX-License-Identifier: GPL-3.0-or-later
// The log box's undo history: the operator's own edits as the text they
// removed and inserted at a place, with the times of the removed lines.
// Lines are only ever added after all text, so a place before the end means
// the same text for as long as the edits after it are undone first, however
// many lines came meanwhile. The history keeps at most kMaxBytes of text and
// kMaxEdits edits, dropping the oldest.
//
// A logged line goes on a line of its own: when the last line holds the
// operator's text, the logged line ends it with a break of its own, and when
// the last line is empty, the logged line takes it. The history keeps track
// of where each logged line came: undoing or redoing the edits made before
// it puts the break there or takes it away as the text before it needs, so
// the logged line stands where it would have stood had the text been so
// when it came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "logstore/log_store.h"

namespace brevikon {

class LogHistory {
  public:
    struct Edit {
        LogPos from;
        std::string removed;
        std::string inserted;
        // The selection before the edit, given back by its undo.
        LogPos caret;
        LogPos anchor;
        // Typed characters join the edit before them while typing goes on.
        bool typed = false;
        // The times of the lines the removed text spans, from `from.line` on,
        // and of those the inserted text spans once it was in.
        std::vector<std::int64_t> removedTimes;
        std::vector<std::int64_t> insertedTimes;  // set by Record
        std::uint64_t serial = 0;                 // set by Record
    };

    static constexpr std::size_t kMaxBytes = std::size_t{16} << 20;
    static constexpr std::size_t kMaxEdits = 1000;
    // What a removed line's time costs in the history.
    static constexpr std::size_t kTimeBytes = sizeof(std::int64_t);

    // Records an edit just made in `store` and forgets what was undone.
    // An edit larger than the whole history's bound cannot be undone, nor
    // any before it.
    void Record(Edit edit, LogStore& store);
    // Makes the next edit start an entry of its own.
    void Seal() { sealed_ = true; }
    void Clear();

    bool CanUndo() const { return done_ > 0; }
    bool CanRedo() const { return done_ < edits_.size(); }
    // Undoes the last edit in `store`: the removed text and its lines' times
    // back in place. Returns the edit, for the selection it gives back.
    const Edit& Undo(LogStore& store);
    // Redoes the next edit in `store`; returns the place behind its text.
    LogPos Redo(LogStore& store);

    // A logged line with the time `time` is about to go after all text, which
    // ends at `at`; the last line's time is `lastTime`.
    void NoteLoggedLine(LogPos at, std::int64_t lastTime, std::int64_t time);

    // The place behind `text` put at `from`.
    static LogPos EndOf(LogPos from, std::string_view text);

    std::size_t Bytes() const { return bytes_; }

  private:
    // Where a logged line came after the operator's text.
    struct LoggedBreak {
        // The end of the operator's text before the logged line: a break
        // stands there while that text is not empty; else the logged line
        // starts there.
        LogPos at;
        bool present = false;
        // The last edit done before the logged line came: undoing or redoing
        // it or an earlier one gives text the logged line came after.
        std::uint64_t before = 0;
        // The edit that removed the place with other text (0: none); its
        // undo brings it back.
        std::uint64_t coveredBy = 0;
        // The times of the operator's line and of the logged line, for when
        // they are apart.
        std::int64_t textTime = LogStore::kNoTime;
        std::int64_t loggedTime = LogStore::kNoTime;
    };

    void Trim();
    // The text between `from` and `to` became `text`: moves the breaks'
    // places along, but for the one at `skip`; a break inside the replaced
    // text is covered by `edit`.
    void Moved(LogPos from, LogPos to, std::string_view text, std::uint64_t edit, std::size_t skip);
    // After undoing or redoing `edit`: a break behind the operator's text
    // where it is not empty, none where it is, before each logged line that
    // came after `edit`.
    void Settle(LogStore& store, std::uint64_t edit);
    // Before undoing or redoing `edit` up to `to`: a logged line that took
    // the operator's empty line gives the line its time from before, so the
    // edit's lines get the times they had when the text was so.
    void Unsettle(LogStore& store, std::uint64_t edit, LogPos to);
    // A logged line that starts a line keeps its own time, whatever was put
    // in front of it or taken from there.
    void KeepLoggedTimes(LogStore& store) const;

    std::deque<Edit> edits_;
    std::size_t done_ = 0;  // edits_[0, done_) are done, the rest undone
    std::size_t bytes_ = 0;
    bool sealed_ = true;
    std::uint64_t serial_ = 0;
    std::vector<LoggedBreak> breaks_;
    bool edited_ = false;  // since the last logged line was noted
};

}  // namespace brevikon
