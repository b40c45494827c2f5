// SPDX-License-Identifier: GPL-3.0-or-later
#include "logview/LogHistory.h"

#include <algorithm>
#include <utility>

namespace brevikon {

namespace {

std::size_t SizeOf(const LogHistory::Edit& edit) {
    return edit.removed.size() + edit.inserted.size();
}

}  // namespace

LogPos LogHistory::EndOf(LogPos from, std::string_view text) {
    const std::size_t lastBreak = text.rfind('\n');
    if (lastBreak == std::string_view::npos) return {from.line, from.column + text.size()};
    const auto breaks = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    return {from.line + breaks, text.size() - lastBreak - 1};
}

void LogHistory::Record(Edit edit) {
    while (edits_.size() > done_) {
        bytes_ -= SizeOf(edits_.back());
        edits_.pop_back();
    }
    if (SizeOf(edit) > kMaxBytes) {
        Clear();
        return;
    }
    // A typed character right behind the characters typed before it joins
    // them, so that one undo takes back what was typed in one go; a line
    // break ends the run.
    if (!sealed_ && edit.typed && !edits_.empty() && edits_.back().typed && edit.removed.empty() &&
        !edits_.back().inserted.empty() && edits_.back().inserted.back() != '\n' &&
        EndOf(edits_.back().from, edits_.back().inserted) == edit.from) {
        edits_.back().inserted += edit.inserted;
        bytes_ += edit.inserted.size();
    } else {
        bytes_ += SizeOf(edit);
        edits_.push_back(std::move(edit));
    }
    done_ = edits_.size();
    sealed_ = !edits_.back().typed;
    Trim();
}

void LogHistory::Trim() {
    while (!edits_.empty() && (bytes_ > kMaxBytes || edits_.size() > kMaxEdits)) {
        bytes_ -= SizeOf(edits_.front());
        edits_.pop_front();
        --done_;
    }
}

void LogHistory::Clear() {
    edits_.clear();
    done_ = 0;
    bytes_ = 0;
    sealed_ = true;
}

const LogHistory::Edit& LogHistory::Undone() {
    sealed_ = true;
    return edits_[--done_];
}

const LogHistory::Edit& LogHistory::Redone() {
    sealed_ = true;
    return edits_[done_++];
}

}  // namespace brevikon
