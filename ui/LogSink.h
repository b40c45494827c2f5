// The command log's writer. Lines go to the end of the memo in the order in
// which they happen. A backlog of received lines is added in batches of
// bounded cost, one per turn of the event loop, so the window keeps
// answering while a flood drains; a line that comes while lines wait (a
// sent frame, say) queues behind them.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

class QPlainTextEdit;

namespace brevikon {

class TLogSink : public QObject {
    Q_OBJECT

  public:
    explicit TLogSink(QPlainTextEdit* log, QObject* parent = nullptr);

    // One Windows-1251 line: added at once when nothing waits, else queued.
    void Add(std::string line);
    // Completed lines: as many as one batch allows go in now, the rest in
    // later turns of the event loop.
    void AddMany(std::vector<std::string>&& lines);
    // Empties the memo and drops the lines still waiting: they were
    // received before the clear.
    void Clear();
    // Adds everything still waiting, whatever it costs.
    void Flush();

    // Lines waiting to be added.
    std::size_t Waiting() const { return queue_.size(); }

    // Upper bound of the time one batch may take, in milliseconds.
    static constexpr int kBatchBudgetMs = 8;

  private:
    void DrainBatch();
    // Adds queue_[0, count) as lines after all text, in one edit.
    void Insert(std::size_t count);

    QPlainTextEdit* log_;
    std::deque<std::string> queue_;
    QTimer drain_;
};

}  // namespace brevikon
