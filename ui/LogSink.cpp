#include "ui/LogSink.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <array>

#include "protocol/cp1251.h"

namespace brevikon {

namespace {

// Lines per insertion; the time budget is checked between chunks.
constexpr std::size_t kChunkLines = 1024;

const std::array<char16_t, 256>& Cp1251Table() {
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> t{};
        for (unsigned b = 0; b < 256; ++b) {
            t[b] = static_cast<char16_t>(Cp1251ToUnicode(static_cast<unsigned char>(b)));
        }
        return t;
    }();
    return table;
}

}  // namespace

TLogSink::TLogSink(QPlainTextEdit* log, QObject* parent) : QObject(parent), log_(log) {
    drain_.setInterval(0);
    connect(&drain_, &QTimer::timeout, this, &TLogSink::DrainBatch);
}

void TLogSink::Add(std::string line) {
    queue_.push_back(std::move(line));
    if (queue_.size() == 1) Insert(1);
}

void TLogSink::AddMany(std::vector<std::string>&& lines) {
    if (lines.empty()) return;
    const bool idle = queue_.empty();
    for (std::string& line : lines) queue_.push_back(std::move(line));
    // While a backlog drains, new lines wait their turn behind it.
    if (idle) DrainBatch();
}

void TLogSink::Clear() {
    queue_.clear();
    queue_.shrink_to_fit();
    drain_.stop();
    log_->clear();
}

void TLogSink::Flush() {
    drain_.stop();
    if (!queue_.empty()) Insert(queue_.size());
}

void TLogSink::DrainBatch() {
    QElapsedTimer spent;
    spent.start();
    while (!queue_.empty()) {
        Insert(std::min(queue_.size(), kChunkLines));
        if (spent.elapsed() >= kBatchBudgetMs) break;
    }
    if (queue_.empty()) {
        drain_.stop();
    } else if (!drain_.isActive()) {
        drain_.start();
    }
}

void TLogSink::Insert(std::size_t count) {
    const std::array<char16_t, 256>& cp1251 = Cp1251Table();
    std::size_t size = 0;
    for (std::size_t i = 0; i < count; ++i) size += queue_[i].size() + 1;
    QString text;
    text.reserve(static_cast<qsizetype>(size));
    for (std::size_t i = 0; i < count; ++i) {
        for (unsigned char byte : queue_[i]) text.append(QChar(cp1251[byte]));
        // Like a memo's added line, each ends with a line break.
        text.append(QLatin1Char('\n'));
    }
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count));

    QTextCursor cursor(log_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    // Text the operator left without a line break keeps its own line.
    if (cursor.block().length() > 1) cursor.insertBlock();
    cursor.insertText(text);
    cursor.endEditBlock();
    // The caret stands behind the new lines and the view follows them.
    log_->setTextCursor(cursor);
    log_->ensureCursorVisible();
}

}  // namespace brevikon
