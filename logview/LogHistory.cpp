// SPDX-License-Identifier: GPL-3.0-or-later
#include "logview/LogHistory.h"

#include <algorithm>
#include <utility>

namespace brevikon {

namespace {

std::size_t SizeOf(const LogHistory::Edit& edit) {
    return edit.removed.size() + edit.inserted.size() +
           (edit.removedTimes.size() + edit.insertedTimes.size()) * LogHistory::kTimeBytes;
}

constexpr std::size_t kNoSkip = static_cast<std::size_t>(-1);

}  // namespace

LogPos LogHistory::EndOf(LogPos from, std::string_view text) {
    const std::size_t lastBreak = text.rfind('\n');
    if (lastBreak == std::string_view::npos) return {from.line, from.column + text.size()};
    const auto breaks = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    return {from.line + breaks, text.size() - lastBreak - 1};
}

void LogHistory::Record(Edit edit, LogStore& store) {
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
    const bool joins = !sealed_ && edit.typed && !edits_.empty() && edits_.back().typed &&
                       edit.removed.empty() && !edits_.back().inserted.empty() &&
                       edits_.back().inserted.back() != '\n' &&
                       EndOf(edits_.back().from, edits_.back().inserted) == edit.from;
    const std::uint64_t serial = joins ? edits_.back().serial : ++serial_;
    Moved(edit.from, EndOf(edit.from, edit.removed), edit.inserted, serial, kNoSkip);
    if (joins) {
        bytes_ -= SizeOf(edits_.back());
        edits_.back().inserted += edit.inserted;
    } else {
        edit.serial = serial;
        edits_.push_back(std::move(edit));
    }
    KeepLoggedTimes(store);
    // The times the edit left, for its redo.
    Edit& made = edits_.back();
    const LogPos end = EndOf(made.from, made.inserted);
    made.insertedTimes.clear();
    for (std::size_t line = made.from.line; line <= end.line; ++line)
        made.insertedTimes.push_back(store.Time(line));
    bytes_ += SizeOf(made);
    done_ = edits_.size();
    edited_ = true;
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
    // A place whose covering edit can no longer be undone needs no watching.
    const std::uint64_t oldest = edits_.front().serial;
    std::erase_if(breaks_, [oldest](const LoggedBreak& b) {
        return b.coveredBy != 0 && b.coveredBy < oldest;
    });
}

void LogHistory::Clear() {
    edits_.clear();
    done_ = 0;
    bytes_ = 0;
    sealed_ = true;
    breaks_.clear();
}

void LogHistory::NoteLoggedLine(LogPos at, std::int64_t lastTime, std::int64_t time) {
    // Typing goes on in an edit of its own: one undo never spans a logged line.
    sealed_ = true;
    // Only the first logged line after an edit, its undo or its redo can
    // have the operator's text before it; the lines after it stand beyond
    // the reach of any edit the history holds.
    if (edits_.empty() || !edited_) return;
    edited_ = false;
    LoggedBreak b;
    b.at = at;
    b.present = at.column > 0;
    b.before = done_ > 0 ? edits_[done_ - 1].serial : 0;
    b.textTime = lastTime;
    b.loggedTime = time;
    breaks_.push_back(b);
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

void LogHistory::Unsettle(LogStore& store, std::uint64_t edit, LogPos to) {
    for (const LoggedBreak& b : breaks_) {
        if (b.coveredBy == 0 && !b.present && edit <= b.before && to.line == b.at.line)
            store.SetTime(b.at.line, b.textTime);
    }
}

void LogHistory::Settle(LogStore& store, std::uint64_t edit) {
    for (std::size_t i = 0; i < breaks_.size(); ++i) {
        LoggedBreak& b = breaks_[i];
        if (b.coveredBy != 0) continue;
        const bool text = b.at.column > 0;
        if (edit <= b.before && b.present && !text && b.at.line + 1 < store.LineCount()) {
            // The logged line takes the emptied line.
            const LogPos next{b.at.line + 1, 0};
            b.textTime = store.Time(b.at.line);
            store.Replace(b.at, next, {});
            b.present = false;
            Moved(b.at, next, {}, 0, i);
        } else if (edit <= b.before && !b.present && text) {
            // Text came back before the logged line: it goes on a line of its
            // own.
            store.Replace(b.at, b.at, "\n");
            store.SetTime(b.at.line + 1, b.loggedTime);
            b.present = true;
            Moved(b.at, b.at, "\n", 0, i);
        }
    }
    KeepLoggedTimes(store);
}

void LogHistory::KeepLoggedTimes(LogStore& store) const {
    // A logged line that starts a line has its own time, whatever was put
    // in front of it or taken from there.
    for (const LoggedBreak& b : breaks_) {
        if (b.coveredBy == 0 && !b.present && b.at.column == 0)
            store.SetTime(b.at.line, b.loggedTime);
    }
}

const LogHistory::Edit& LogHistory::Undo(LogStore& store) {
    sealed_ = true;
    edited_ = true;
    const Edit& edit = edits_[--done_];
    const LogPos end = EndOf(edit.from, edit.inserted);
    Unsettle(store, edit.serial, end);
    store.Replace(edit.from, end, edit.removed);
    for (std::size_t i = 0; i < edit.removedTimes.size(); ++i)
        store.SetTime(edit.from.line + i, edit.removedTimes[i]);
    Moved(edit.from, end, edit.removed, 0, kNoSkip);
    for (LoggedBreak& b : breaks_) {
        if (b.coveredBy == edit.serial) b.coveredBy = 0;
    }
    Settle(store, edit.serial);
    return edit;
}

LogPos LogHistory::Redo(LogStore& store) {
    sealed_ = true;
    edited_ = true;
    const Edit& edit = edits_[done_++];
    const LogPos end = EndOf(edit.from, edit.removed);
    Unsettle(store, edit.serial, end);
    // Breaks settle at or after the place behind the text: it stays.
    const LogPos behind = store.Replace(edit.from, end, edit.inserted);
    for (std::size_t i = 0; i < edit.insertedTimes.size(); ++i)
        store.SetTime(edit.from.line + i, edit.insertedTimes[i]);
    Moved(edit.from, end, edit.inserted, edit.serial, kNoSkip);
    Settle(store, edit.serial);
    return behind;
}

}  // namespace brevikon
