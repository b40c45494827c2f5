// SPDX-License-Identifier: GPL-3.0-or-later
// "Log to File...": every logged line, with its time, appended as UTF-8 to
// the chosen file until unchecked or the window closes; typed text is not
// logged; a failed write stops it with a message and the log keeps all;
// after a kill -9 the file holds every line logged up to a second before.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QRegularExpression>
#include <chrono>
#include <map>

#include "log_tools_support.h"
#include "logview/LogSession.h"

namespace brevikon::test {
namespace {

using Clock = std::chrono::steady_clock;

class LogSessionTest : public LogToolsTest {
  protected:
    void StartFromMenu(const QString& path) {
        EXPECT_TRUE(AnswerFileDialog(path, [&] { PickFromMenu(QStringLiteral("Log to File...")); }));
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
    StartFromMenu(path);
    ASSERT_TRUE(commands->SessionAction()->isChecked());
    ASSERT_TRUE(commands->Session().Active());

    form->LogAdd("abc");
    TypeInto(log, QStringLiteral("typed"));
    form->LogAdd("\xCF\xF0\xE8\xE2\xE5\xF2");  // "Привет"
    log->AppendLines("one\ntwo\n");
    const LogStore& store = log->Store();
    ASSERT_EQ(store.Line(2), "typed");
    std::string want = "an earlier session\n" + TimeOf(store.Time(1)) + "abc\n" +
                       TimeOf(store.Time(3)) + "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n" +
                       TimeOf(store.Time(4)) + "one\n" + TimeOf(store.Time(5)) + "two\n";
    // Written out within the flush interval, with nothing else to make it.
    EXPECT_TRUE(WaitFor([&] { return ReadFile(path) == want; }, 10000)) << ReadFile(path);

    // Unchecked: the file stops.
    PickFromMenu(QStringLiteral("Log to File..."));
    EXPECT_FALSE(commands->SessionAction()->isChecked());
    EXPECT_FALSE(commands->Session().Active());
    form->LogAdd("not in the file");
    QApplication::processEvents();
    EXPECT_EQ(ReadFile(path), want);

    // Closing the window writes what waits.
    ASSERT_TRUE(commands->StartSessionFile(path).isEmpty());
    form->LogAdd("last");
    want += TimeOf(store.Time(store.LineCount() - 2)) + "last\n";
    form.reset();
    EXPECT_EQ(ReadFile(path), want);
}

TEST_F(LogSessionTest, AWriteFailureStopsItAndTheLogKeepsAll) {
    const QString path = Path("session.log");
    ASSERT_TRUE(commands->StartSessionFile(path).isEmpty());
    SeenBox box;
    {
        FileSizeLimit limit(1000);
        box = DismissErrorBox([&] {
            for (int i = 0; i < 100; ++i) form->LogAdd("line " + std::to_string(i) + " of the log");
            WaitFor([&] { return !commands->Session().Active(); }, 10000);
        });
    }
    ASSERT_TRUE(box.shown);
    EXPECT_TRUE(box.text.contains(path)) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(QStringLiteral("File too large"))) << box.text.toStdString();
    EXPECT_FALSE(commands->SessionAction()->isChecked());
    EXPECT_EQ(log->LineCount(), 101u);
    EXPECT_EQ(log->Store().Line(99), "line 99 of the log");
    // A file that cannot be opened is refused at the start.
    const QString error = commands->StartSessionFile(Path("missing/session.log"));
    EXPECT_TRUE(error.contains(Path("missing/session.log"))) << error.toStdString();
    EXPECT_FALSE(commands->SessionAction()->isChecked());
}

// A child logs a line every few milliseconds and says each on its standard
// output; killed with SIGKILL, its file holds, whole and in order, every
// line it said more than a second before the kill.
TEST_F(LogSessionTest, AfterAKillAtMostTheLastSecondIsMissing) {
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

    std::map<int, Clock::time_point> said;
    std::string pending;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    Clock::time_point first{};
    while (Clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        const Clock::time_point now = Clock::now();
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            said[std::stoi(pending.substr(0, end))] = now;
            pending.erase(0, end + 1);
        }
        if (said.size() == 1) first = now;
        if (said.size() >= 100 && now - first >= std::chrono::milliseconds(2500)) break;
    }
    kill(pid, SIGKILL);
    const Clock::time_point killed = Clock::now();
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_GE(said.size(), 100u) << "the child logged too few lines";

    const QString text = QString::fromStdString(ReadFile(path));
    ASSERT_TRUE(text.endsWith(QLatin1Char('\n')));
    const QStringList lines = text.chopped(1).split(QLatin1Char('\n'));
    const QRegularExpression form(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d line (\\d+)$"));
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = form.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        ASSERT_EQ(m.captured(1).toInt(), i);
    }
    int due = 0;
    for (const auto& [n, at] : said) {
        if (killed - at >= std::chrono::seconds(1)) due = std::max(due, n + 1);
    }
    EXPECT_GE(lines.size(), due) << "lines logged over a second before the kill are missing";
    EXPECT_GT(due, 0);
}

}  // namespace
}  // namespace brevikon::test
