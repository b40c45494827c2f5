// SPDX-License-Identifier: GPL-3.0-or-later
// The log box's undo history: the operator's own edits as the text they
// removed and inserted at a place, with the times of the removed lines.
// Lines are only ever added after all text, so a place before the end means
// the same text for as long as the edits after it are undone first, however
// many lines came meanwhile. The history keeps at most kMaxBytes of text and
// kMaxEdits edits, dropping the oldest.
//
// A logged line that comes while the last line holds typed text ends that
// line with a break of its own. The history keeps track of such breaks:
// when undoing the typing leaves the line empty, its break goes too, so the
// logged line stands where it would have stood without the typing.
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
        // The times of the lines the removed text spans, from `from.line` on.
        std::vector<std::int64_t> removedTimes;
        std::uint64_t serial = 0;  // set by Record
    };

    static constexpr std::size_t kMaxBytes = std::size_t{16} << 20;
    static constexpr std::size_t kMaxEdits = 1000;
    // What a removed line's time costs in the history.
    static constexpr std::size_t kTimeBytes = sizeof(std::int64_t);

    // Records an edit just made in the store and forgets what was undone.
    // An edit larger than the whole history's bound cannot be undone, nor
    // any before it.
    void Record(Edit edit);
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

    // A logged line is about to end the last line, which ends at `at` and
    // holds the operator's text, with a break of its own.
    void NoteLoggedBreak(LogPos at);

    // The place behind `text` put at `from`.
    static LogPos EndOf(LogPos from, std::string_view text);

    std::size_t Bytes() const { return bytes_; }

  private:
    // A break put behind the operator's text by a logged line.
    struct LoggedBreak {
        LogPos at;  // where it stands: the end of the line it ends
        // The last edit done before the logged line came: undoing it or an
        // earlier one gives back text that had no break there.
        std::uint64_t before = 0;
        // The edit that removed the break with other text (0: none); its
        // undo brings it back where it was.
        std::uint64_t coveredBy = 0;
        // The undo that took the break away with the typing (0: none); its
        // redo puts it back first.
        std::uint64_t hiddenBy = 0;
        // The time its line had when the break was taken away.
        std::int64_t lineTime = LogStore::kNoTime;
    };

    void Trim();
    // The text between `from` and `to` became `text`: moves the breaks'
    // places along, but for the one at `skip`; a break inside the replaced
    // text is covered by `edit`.
    void Moved(LogPos from, LogPos to, std::string_view text, std::uint64_t edit, std::size_t skip);
    void DropBreaks(std::uint64_t edit);

    std::deque<Edit> edits_;
    std::size_t done_ = 0;  // edits_[0, done_) are done, the rest undone
    std::size_t bytes_ = 0;
    bool sealed_ = true;
    std::uint64_t serial_ = 0;
    std::vector<LoggedBreak> breaks_;
};

}  // namespace brevikon
