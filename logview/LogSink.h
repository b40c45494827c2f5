// SPDX-License-Identifier: GPL-3.0-or-later
// The command log's writer. Lines go to the end of the log in the order in
// which they happen. Received lines wait in a compact queue and are added in
// batches of bounded cost, one batch per turn of the event loop, so the
// window keeps answering while a flood drains; a line that comes while lines
// wait (a sent frame, say) queues behind them.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace brevikon {

class TLogView;

class TLogSink : public QObject {
    Q_OBJECT

  public:
    explicit TLogSink(TLogView* log, QObject* parent = nullptr);

    // One Windows-1251 line: added at once when nothing waits, else queued.
    void Add(std::string_view line);
    // Completed received lines: queued, added from the next turn of the
    // event loop on.
    void AddMany(const std::vector<std::string>& lines);
    // Empties the log and drops the lines still waiting: they were received
    // before the clear.
    void Clear();

    // Lines waiting to be added.
    std::size_t Waiting() const { return waiting_; }

    // The time after which one batch stops taking further chunks.
    static constexpr int kBatchBudgetMs = 8;

  private:
    // Lines, each ended by '\n', added to the log in one go.
    struct Chunk {
        std::string text;
        std::size_t lines = 0;
    };

    void Queue(std::string_view line);
    void DrainBatch();

    TLogView* log_;
    std::deque<Chunk> queue_;
    std::size_t waiting_ = 0;
    std::size_t peak_ = 0;  // most lines waiting since the queue was last empty
    QTimer drain_;
};

}  // namespace brevikon
