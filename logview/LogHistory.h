// SPDX-License-Identifier: GPL-3.0-or-later
// The log box's undo history: the operator's own edits as the text they
// removed and inserted at a place. Lines are only ever added after all text,
// so a place before the end means the same text for as long as the edits
// after it are undone first, however many lines came meanwhile. The history
// keeps at most kMaxBytes of text and kMaxEdits edits, dropping the oldest.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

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
    };

    static constexpr std::size_t kMaxBytes = std::size_t{16} << 20;
    static constexpr std::size_t kMaxEdits = 1000;

    // Records an edit just made and forgets what was undone. An edit larger
    // than the whole history's bound cannot be undone, nor any before it.
    void Record(Edit edit);
    // Makes the next edit start an entry of its own.
    void Seal() { sealed_ = true; }
    void Clear();

    bool CanUndo() const { return done_ > 0; }
    bool CanRedo() const { return done_ < edits_.size(); }
    // The edit to undo, then the one to redo; the caller applies it.
    const Edit& Undone();
    const Edit& Redone();

    // The place behind `text` put at `from`.
    static LogPos EndOf(LogPos from, std::string_view text);

    std::size_t Bytes() const { return bytes_; }

  private:
    void Trim();

    std::deque<Edit> edits_;
    std::size_t done_ = 0;  // edits_[0, done_) are done, the rest undone
    std::size_t bytes_ = 0;
    bool sealed_ = true;
};

}  // namespace brevikon
