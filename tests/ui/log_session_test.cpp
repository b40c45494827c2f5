// SPDX-License-Identifier: GPL-3.0-or-later
// "Log to File…": every logged line, with its time, appended as UTF-8 to
// the chosen file until unchecked or the window closes, after a line with
// the date and the zone, and a date line on each new day; typed text is not
// logged; a failed write leaves whole lines only and stops it with a
// message, and the log keeps all; after a kill -9 the file holds every line
// logged up to a second before.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QRegularExpression>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "log_tools_support.h"
#include "logview/LogSession.h"

namespace brevikon::test {
namespace {

using Clock = std::chrono::steady_clock;

// The zone of a local time as the file gives it, "UTC+01:00", made here
// apart from the code under test.
std::string ZoneOf(const QDateTime& at) {
    const QTime offset = QTime(0, 0).addSecs(std::abs(at.offsetFromUtc()));
    return "UTC" + std::string(at.offsetFromUtc() < 0 ? "-" : "+") +
           offset.toString(QStringLiteral("HH:mm")).toStdString();
}

class LogSessionTest : public LogToolsTest {
  protected:
    void StartFromMenu(const QString& path) {
        EXPECT_TRUE(
            AnswerFileDialog(path, [&] { PickFromMenu(QStringLiteral("Log to File…")); }));
    }

    // The file's first line: the date, time and zone it started at, within
    // the span of the start.
    static void ExpectStartLine(const std::string& line, const QDateTime& from,
                                const QDateTime& to) {
        const std::string head = "# Brevikon session file, started ";
        ASSERT_EQ(line.substr(0, head.size()), head) << line;
        const std::string rest = line.substr(head.size());
        const QDateTime at = QDateTime::fromString(QString::fromStdString(rest.substr(0, 19)),
                                                   QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        ASSERT_TRUE(at.isValid()) << line;
        EXPECT_GE(at, from.addMSecs(-from.time().msec()));
        EXPECT_LE(at, to);
        EXPECT_EQ(rest.substr(19), " " + ZoneOf(at)) << line;
    }

    // The file's lines, each without its '\n'; the file must end with one.
    static std::vector<std::string> Lines(const std::string& text) {
        EXPECT_TRUE(text.empty() || text.back() == '\n') << text;
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            if (end == std::string::npos) break;
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }
};

TEST_F(LogSessionTest, AppendsEveryLoggedLineWithItsTime) {
    const QString path = Path("session.log");
    {
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("an earlier session\n");
    }
    form->LogAdd("before");
    const QDateTime started = QDateTime::currentDateTime();
    StartFromMenu(path);
    ASSERT_TRUE(commands->SessionAction()->isChecked());
    ASSERT_TRUE(commands->Session().Active());
    const std::vector<std::string> head = Lines(ReadFile(path));
    ASSERT_EQ(head.size(), 2u);
    EXPECT_EQ(head[0], "an earlier session");
    ExpectStartLine(head[1], started, QDateTime::currentDateTime());

    form->LogAdd("abc");
    TypeInto(log, QStringLiteral("typed"));
    form->LogAdd("\xCF\xF0\xE8\xE2\xE5\xF2");  // "Привет"
    log->AppendLines("one\ntwo\nDEL\x7F\x98\n");
    const LogStore& store = log->Store();
    ASSERT_EQ(store.Line(2), "typed");
    std::string want = "an earlier session\n" + head[1] + "\n" + TimeOf(store.Time(1)) + "abc\n" +
                       TimeOf(store.Time(3)) +
                       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n" +
                       TimeOf(store.Time(4)) + "one\n" + TimeOf(store.Time(5)) + "two\n" +
                       TimeOf(store.Time(6)) + "DEL[7F][98]\n";
    // Written out within the flush interval, with nothing else to make it.
    EXPECT_TRUE(WaitFor([&] { return ReadFile(path) == want; }, 10000)) << ReadFile(path);

    // Unchecked: the file stops.
    PickFromMenu(QStringLiteral("Log to File…"));
    EXPECT_FALSE(commands->SessionAction()->isChecked());
    EXPECT_FALSE(commands->Session().Active());
    form->LogAdd("not in the file");
    QApplication::processEvents();
    EXPECT_EQ(ReadFile(path), want);

    // Closing the window writes what waits.
    ASSERT_TRUE(commands->StartSessionFile(path).isEmpty());
    form->LogAdd("last");
    const std::int64_t last = store.Time(store.LineCount() - 2);
    form.reset();
    const std::vector<std::string> lines = Lines(ReadFile(path));
    ASSERT_GE(lines.size(), 2u);
    ExpectStartLine(lines[lines.size() - 2], started, QDateTime::currentDateTime());
    EXPECT_EQ(ReadFile(path), want + lines[lines.size() - 2] + "\n" + TimeOf(last) + "last\n");
}

// Lines logged on another day (or under another offset from UTC) than the
// line before them come after a line with their date and zone, so that the
// times in the file read whole across midnight.
TEST_F(LogSessionTest, ANewDayGetsALineWithItsDate) {
    const QString path = Path("days.log");
    ASSERT_TRUE(commands->StartSessionFile(path).isEmpty());
    const QDateTime today = QDateTime::currentDateTime();
    const QDateTime evening(today.date().addDays(1), QTime(23, 59, 59, 250));
    const QDateTime night = evening.addMSecs(1500);  // the day after, 00:00:00.750
    const QDateTime later = night.addSecs(3600);
    TLogSessionFile& session = commands->Session();
    const struct {
        QDateTime at;
        const char* line;
    } logged[] = {
        {today, "today"},
        {evening, "before midnight"},
        {evening.addMSecs(500), "still before"},
        {night, "after midnight"},
        {later, "an hour on"},
    };
    for (const auto& l : logged) session.Add(l.line, l.at.toMSecsSinceEpoch());
    session.Stop();

    const auto dateLine = [](const QDateTime& at) {
        return "# " + at.toString(QStringLiteral("yyyy-MM-dd")).toStdString() + ' ' + ZoneOf(at);
    };
    const std::vector<std::string> lines = Lines(ReadFile(path));
    ASSERT_FALSE(lines.empty());
    std::vector<std::string> want{lines[0]};
    const auto add = [&](const QDateTime& at, const char* line) {
        want.push_back(TimeOf(at.toMSecsSinceEpoch()) + line);
    };
    add(today, "today");
    want.push_back(dateLine(evening));
    add(evening, "before midnight");
    add(evening.addMSecs(500), "still before");
    want.push_back(dateLine(night));
    add(night, "after midnight");
    // Across a change of the clocks the zone changes within the day.
    if (later.offsetFromUtc() != night.offsetFromUtc()) want.push_back(dateLine(later));
    add(later, "an hour on");
    EXPECT_EQ(lines, want);
    EXPECT_EQ(want[2].substr(0, 12), "# " + evening.date().toString(Qt::ISODate).toStdString());
}

// A disk that fills up part of the way through a write (a limit on the
// file's size here) leaves the file with whole lines only, those written
// out before; the file stops with a message and the log keeps every line.
TEST_F(LogSessionTest, AWriteFailureLeavesWholeLinesAndTheLogKeepsAll) {
    const QString path = Path("session.log");
    ASSERT_TRUE(commands->StartSessionFile(path).isEmpty());
    const std::size_t start = ReadFile(path).size();
    // Lines written out in two flushes: the first fits, the second goes
    // past the limit in the middle of a line.
    const std::string line = "0123456789 of the log";
    const std::size_t stored = TimeOf(0).size() + line.size() + 1;
    const std::size_t limit = start + 10 * stored + stored / 2;
    SeenBox box;
    {
        FileSizeLimit fileLimit(limit);
        box = DismissErrorBox([&] {
            for (int i = 0; i < 10; ++i) form->LogAdd(line);
            WaitFor([&] { return ReadFile(path).size() > start; }, 10000);
            for (int i = 0; i < 90; ++i) form->LogAdd(line);
            WaitFor([&] { return !commands->Session().Active(); }, 10000);
        });
    }
    ASSERT_TRUE(box.shown);
    EXPECT_TRUE(box.text.contains(path)) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(QStringLiteral("File too large"))) << box.text.toStdString();
    EXPECT_FALSE(commands->SessionAction()->isChecked());
    const std::vector<std::string> lines = Lines(ReadFile(path));
    ASSERT_EQ(lines.size(), 11u);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], TimeOf(log->Store().Time(i - 1)) + line);
    }
    EXPECT_EQ(log->LineCount(), 101u);
    EXPECT_EQ(log->Store().Line(99), line);
    // A file that cannot be opened is refused at the start.
    const QString error = commands->StartSessionFile(Path("missing/session.log"));
    EXPECT_TRUE(error.contains(Path("missing/session.log"))) << error.toStdString();
    EXPECT_FALSE(commands->SessionAction()->isChecked());
}

// A child logs a line every few milliseconds and says each on its standard
// output. Once its file holds a line it said after a hundred others,
// written out by the session's own timer with nothing stopping it, the
// child is killed with SIGKILL: the file then holds, whole and in order,
// every line up to that one at least.
TEST_F(LogSessionTest, AfterAKillTheLinesWrittenOutStayWholeAndInOrder) {
    const QString path = Path("killed.log");
    // Made before the fork: the child of a threaded process only execs.
    const QByteArray file = path.toLocal8Bit();
    ASSERT_EQ(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(BREVIKON_LOG_SESSION_CHILD, BREVIKON_LOG_SESSION_CHILD, file.constData(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);

    // What the child said is read all along, so that it never waits for
    // the pipe. A deadline only ends a test that has already failed.
    int said = -1;
    int target = -1;
    std::string pending;
    bool written = false;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (!written && Clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
            char buffer[4096];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                said = std::stoi(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
        if (target < 0 && said >= 100) target = said;
        if (target >= 0)
            written = ReadFile(path).find(" line " + std::to_string(target) + "\n") !=
                      std::string::npos;
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_GE(target, 100) << "the child logged too few lines";
    ASSERT_TRUE(written) << "line " << target << " was never written out";

    const QString text = QString::fromStdString(ReadFile(path));
    ASSERT_TRUE(text.endsWith(QLatin1Char('\n')));
    QStringList lines = text.chopped(1).split(QLatin1Char('\n'));
    ASSERT_TRUE(lines.front().startsWith(QStringLiteral("# "))) << lines.front().toStdString();
    // The date lines (a run over midnight has one more).
    lines.removeIf([](const QString& line) { return line.startsWith(QStringLiteral("# ")); });
    const QRegularExpression form(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d line (\\d+)$"));
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = form.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        ASSERT_EQ(m.captured(1).toInt(), i);
    }
    EXPECT_GT(lines.size(), target) << "lines written out before the kill are missing";
}

}  // namespace
}  // namespace brevikon::test
