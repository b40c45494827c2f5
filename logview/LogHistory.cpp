// SPDX-License-Identifier: GPL-3.0-or-later
#include "logview/LogHistory.h"

#include <algorithm>
#include <utility>

namespace brevikon {

namespace {

std::size_t SizeOf(const LogHistory::Edit& edit) {
    return edit.removed.size() + edit.inserted.size() +
           edit.removedTimes.size() * LogHistory::kTimeBytes;
}

constexpr std::size_t kNoSkip = static_cast<std::size_t>(-1);

}  // namespace

LogPos LogHistory::EndOf(LogPos from, std::string_view text) {
    const std::size_t lastBreak = text.rfind('\n');
    if (lastBreak == std::string_view::npos) return {from.line, from.column + text.size()};
    const auto breaks = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    return {from.line + breaks, text.size() - lastBreak - 1};
}

void LogHistory::Record(Edit edit) {
    while (edits_.size() > done_) {
        DropBreaks(edits_.back().serial);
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
    const bool joins = !sealed_ && edit.typed && !edits_.empty() && edits_.back().typed &&
                       edit.removed.empty() && !edits_.back().inserted.empty() &&
                       edits_.back().inserted.back() != '\n' &&
                       EndOf(edits_.back().from, edits_.back().inserted) == edit.from;
    const std::uint64_t serial = joins ? edits_.back().serial : ++serial_;
    Moved(edit.from, EndOf(edit.from, edit.removed), edit.inserted, serial, kNoSkip);
    if (joins) {
        edits_.back().inserted += edit.inserted;
        bytes_ += edit.inserted.size();
    } else {
        edit.serial = serial;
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
    if (edits_.empty()) {
        breaks_.clear();
        return;
    }
    // A break whose typing, or whose covering edit, can no longer be undone
    // needs no watching.
    const std::uint64_t oldest = edits_.front().serial;
    std::erase_if(breaks_, [oldest](const LoggedBreak& b) {
        return b.before < oldest || (b.coveredBy != 0 && b.coveredBy < oldest);
    });
}

void LogHistory::Clear() {
    edits_.clear();
    done_ = 0;
    bytes_ = 0;
    sealed_ = true;
    breaks_.clear();
}

void LogHistory::DropBreaks(std::uint64_t edit) {
    // Taken away by the undo of an edit that can no longer be redone: gone.
    std::erase_if(breaks_, [edit](const LoggedBreak& b) { return b.hiddenBy == edit; });
}

void LogHistory::NoteLoggedBreak(LogPos at) {
    if (done_ == 0) return;
    breaks_.push_back({at, edits_[done_ - 1].serial, 0, 0, LogStore::kNoTime});
    if (breaks_.size() > kMaxEdits) breaks_.erase(breaks_.begin());
}

void LogHistory::Moved(LogPos from, LogPos to, std::string_view text, std::uint64_t edit,
                       std::size_t skip) {
    const LogPos end = EndOf(from, text);
    for (std::size_t i = 0; i < breaks_.size(); ++i) {
        LoggedBreak& b = breaks_[i];
        if (i == skip || b.coveredBy != 0) continue;
        if (to <= b.at) {
            // Before the break (text put right at it goes before it too).
            if (to.line == b.at.line) {
                b.at = {end.line, end.column + (b.at.column - to.column)};
            } else {
                b.at.line = b.at.line - to.line + end.line;
            }
        } else if (from <= b.at) {
            b.coveredBy = edit;  // removed with the text around it
        }
    }
}

const LogHistory::Edit& LogHistory::Undo(LogStore& store) {
    sealed_ = true;
    const Edit& edit = edits_[--done_];
    const LogPos end = EndOf(edit.from, edit.inserted);
    store.Replace(edit.from, end, edit.removed);
    // The lines whose starts come back with the removed text get their times
    // back; the line it goes into keeps its own unless it starts there.
    const bool startsHere = edit.from.column == 0 && !edit.removed.empty();
    for (std::size_t i = startsHere ? 0 : 1; i < edit.removedTimes.size(); ++i)
        store.SetTime(edit.from.line + i, edit.removedTimes[i]);
    Moved(edit.from, end, edit.removed, 0, kNoSkip);
    for (LoggedBreak& b : breaks_) {
        if (b.coveredBy == edit.serial) b.coveredBy = 0;
    }
    // Typing undone that came before a logged line: when its line is left
    // empty, the logged line takes that line, as it would have without it.
    for (std::size_t i = 0; i < breaks_.size(); ++i) {
        LoggedBreak& b = breaks_[i];
        if (b.coveredBy != 0 || b.hiddenBy != 0 || edit.serial > b.before || b.at.column != 0 ||
            b.at.line + 1 >= store.LineCount())
            continue;
        const LogPos next{b.at.line + 1, 0};
        b.lineTime = store.Time(b.at.line);
        store.Replace(b.at, next, {});
        b.hiddenBy = edit.serial;
        Moved(b.at, next, {}, 0, i);
    }
    return edit;
}

LogPos LogHistory::Redo(LogStore& store) {
    sealed_ = true;
    const Edit& edit = edits_[done_++];
    // The breaks its undo took away come back first, where they stood.
    for (std::size_t i = breaks_.size(); i-- > 0;) {
        LoggedBreak& b = breaks_[i];
        if (b.hiddenBy != edit.serial) continue;
        store.Replace(b.at, b.at, "\n");
        store.SetTime(b.at.line, b.lineTime);
        b.hiddenBy = 0;
        Moved(b.at, b.at, "\n", 0, i);
    }
    const LogPos end = EndOf(edit.from, edit.removed);
    const LogPos behind = store.Replace(edit.from, end, edit.inserted);
    Moved(edit.from, end, edit.inserted, edit.serial, kNoSkip);
    return behind;
}

}  // namespace brevikon
