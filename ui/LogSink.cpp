#include "ui/LogSink.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <array>

#include "protocol/cp1251.h"

namespace brevikon {

namespace {

// A chunk closes at this many lines or bytes, whichever comes first (a single
// longer line makes a chunk of its own); one chunk is one insertion.
constexpr std::size_t kChunkLines = 1024;
constexpr std::size_t kChunkBytes = 32 * 1024;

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
}

void TLogSink::Add(std::string_view line) {
    if (queue_.empty()) {
        Insert(Chunk{std::string(line) + '\n', 1});
        FollowEnd();
        return;
    }
    Queue(line);
}

void TLogSink::AddMany(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    for (const std::string& line : lines) Queue(line);
    if (!drain_.isActive()) drain_.start();
}

void TLogSink::Clear() {
    queue_.clear();
    waiting_ = 0;
    drain_.stop();
    log_->clear();
}

void TLogSink::DrainBatch() {
    QElapsedTimer spent;
    spent.start();
    while (!queue_.empty() && spent.elapsed() < kBatchBudgetMs) {
        Insert(queue_.front());
        waiting_ -= queue_.front().lines;
        queue_.pop_front();
    }
    FollowEnd();
    if (queue_.empty()) drain_.stop();
}

void TLogSink::Insert(const Chunk& chunk) {
    const std::array<char16_t, 256>& cp1251 = Cp1251Table();
    QString text(static_cast<qsizetype>(chunk.text.size()), Qt::Uninitialized);
    QChar* out = text.data();
    for (unsigned char byte : chunk.text) *out++ = QChar(cp1251[byte]);

    QTextDocument* doc = log_->document();
    // Added lines cannot be undone, and adding them empties the undo history
    // of the operator's typing, as a memo's added line does. An undo record
    // per line would also cost more memory than the line itself.
    doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    // Text the operator left without a line break keeps its own line.
    if (cursor.block().length() > 1) cursor.insertBlock();
    // Each line ends with a line break, as a memo's added line does; Qt
    // turns every '\n' into a new block.
    cursor.insertText(text);
    cursor.endEditBlock();
    doc->setUndoRedoEnabled(true);
}

void TLogSink::FollowEnd() {
    // The caret stands behind the new lines and the view follows them.
    QTextCursor cursor(log_->document());
    cursor.movePosition(QTextCursor::End);
    log_->setTextCursor(cursor);
    log_->ensureCursorVisible();
}

}  // namespace brevikon
