// SPDX-License-Identifier: GPL-3.0-or-later
#include "logview/LogSink.h"

#include <QElapsedTimer>
#include <algorithm>

#include "logview/LogView.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace brevikon {

namespace {

// A chunk closes at this many lines or bytes, whichever comes first (a single
// longer line makes a chunk of its own).
constexpr std::size_t kChunkLines = 1024;
constexpr std::size_t kChunkBytes = 32 * 1024;
// At most this many received lines go into the log at once when none wait.
constexpr std::size_t kDirectLines = 8;
// A drained backlog at least this large hands its freed heap back.
constexpr std::size_t kTrimAfterLines = 64 * 1024;

// Gives freed heap pages back to the system: a drained backlog or a cleared
// log would otherwise stay resident.
void ReturnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace

TLogSink::TLogSink(TLogView* log, QObject* parent) : QObject(parent), log_(log) {
    drain_.setInterval(0);
    connect(&drain_, &QTimer::timeout, this, &TLogSink::DrainBatch);
}

void TLogSink::Queue(std::string_view line) {
    if (queue_.empty() || queue_.back().lines >= kChunkLines ||
        queue_.back().text.size() + line.size() >= kChunkBytes) {
        queue_.emplace_back();
    }
    Chunk& chunk = queue_.back();
    chunk.text.append(line);
    chunk.text.push_back('\n');
    ++chunk.lines;
    ++waiting_;
    peak_ = std::max(peak_, waiting_);
}

void TLogSink::Add(std::string_view line) {
    if (queue_.empty()) {
        log_->AppendLine(line);
        return;
    }
    Queue(line);
}

void TLogSink::AddMany(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    // A few lines with nothing waiting cost little: they go in at once,
    // saving a turn of the loop for each line a slow line delivers.
    if (queue_.empty() && lines.size() <= kDirectLines) {
        for (const std::string& line : lines) log_->AppendLine(line);
        return;
    }
    for (const std::string& line : lines) Queue(line);
    if (!drain_.isActive()) drain_.start();
}

void TLogSink::Clear() {
    std::deque<Chunk>().swap(queue_);
    waiting_ = 0;
    peak_ = 0;
    drain_.stop();
    log_->Clear();
    ReturnFreedMemory();
}

void TLogSink::DrainBatch() {
    QElapsedTimer spent;
    spent.start();
    while (!queue_.empty() && spent.elapsed() < kBatchBudgetMs) {
        log_->AppendLines(queue_.front().text);
        waiting_ -= queue_.front().lines;
        queue_.pop_front();
    }
    if (queue_.empty()) {
        drain_.stop();
        if (peak_ >= kTrimAfterLines) ReturnFreedMemory();
        peak_ = 0;
    }
}

}  // namespace brevikon
