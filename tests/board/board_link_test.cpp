// SPDX-License-Identifier: GPL-3.0-or-later
// brevikon-board's link: a board killed without a chance to clean up leaves
// its link (and its lock file) behind, and the next board takes the name
// over, even when the new pseudo-terminal has the old one's number; a link a
// live board serves, or one the board did not make, is left alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/board/board_process.h"
#include "tests/board/board_tool.h"
#include "tests/link/pty_board.h"

namespace brevikon::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Waits until the board has linked `link` and says where: "LINK -> PTS".
std::string LinkedTo(BoardProcess& board, const std::string& link) {
    const std::string& out = board.OutputUntil("\n");
    const std::string said = link + " -> ";
    if (!out.starts_with(said)) return "";
    return out.substr(said.size(), out.find('\n') - said.size());
}

TEST(BoardLink, ARestartAfterSIGKILLServesAtTheSameLink) {
    TempDir dir;
    const std::string link = dir.Path() + "/ttyBoard";
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        BoardProcess board({"--link", link});
        const std::string pts = LinkedTo(board, link);
        ASSERT_TRUE(pts.starts_with("/dev/pts/")) << board.Out() << board.Err();
        EXPECT_EQ(fs::read_symlink(link).string(), pts);
        Tool tool(link);
        EXPECT_EQ(tool.Ask(Wire(":0Frn1=1")), "OK\r");
        EXPECT_EQ(board.Stop(SIGKILL), -1);
        // Left behind: the link and its lock file.
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_TRUE(Exists(link + ".lock"));
    }
    BoardProcess board({"--link", link});
    ASSERT_TRUE(LinkedTo(board, link).starts_with("/dev/pts/")) << board.Out() << board.Err();
    {
        Tool tool(link);
        EXPECT_EQ(tool.Ask(Wire(":0Freboot")), "OK\r");
    }
    EXPECT_EQ(board.Stop(SIGTERM), 0);
    EXPECT_FALSE(Exists(link));
    EXPECT_FALSE(Exists(link + ".lock"));
}

// What lies at the link's name before the board starts, made by `setUp`
// (given the name and a live pseudo-terminal that is no board's).
struct LeftAtTheName {
    const char* what;
    std::function<void(const std::string& link, const PtyBoard& other)> setUp;
    bool takenOver;
};

TEST(BoardLink, TakesOverOnlyWhatABoardLeftBehind) {
    const LeftAtTheName cases[] = {
        {"a link to a pseudo-terminal that is gone",
         [](const std::string& link, const PtyBoard&) {
             fs::create_symlink(fs::path(link).parent_path() / "gone", link);
         },
         true},
        // The kernel gave the dead board's number to another terminal: the
        // lock file's record, which nobody holds, still names the link.
        {"a link a killed board recorded, its number now in use",
         [](const std::string& link, const PtyBoard& other) {
             fs::create_symlink(other.Path(), link);
             std::ofstream(link + ".lock") << "999999 " << other.Path() << "\n";
         },
         true},
        {"a link to a live terminal that no board recorded",
         [](const std::string& link, const PtyBoard& other) {
             fs::create_symlink(other.Path(), link);
         },
         false},
        {"a link to a live terminal, the record naming another",
         [](const std::string& link, const PtyBoard& other) {
             fs::create_symlink(other.Path(), link);
             std::ofstream(link + ".lock") << "999999 /dev/pts/999999\n";
         },
         false},
        {"a file", [](const std::string& link,
                      const PtyBoard&) { std::ofstream(link) << "keep"; },
         false},
    };
    for (const LeftAtTheName& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        PtyBoard other;
        const std::string link = dir.Path() + "/ttyBoard";
        c.setUp(link, other);
        const fs::file_status before = fs::symlink_status(link);
        const std::string beforeTarget =
            fs::is_symlink(before) ? fs::read_symlink(link).string() : "";
        BoardProcess board({"--link", link});
        if (c.takenOver) {
            const std::string pts = LinkedTo(board, link);
            ASSERT_TRUE(pts.starts_with("/dev/pts/")) << board.Out() << board.Err();
            {
                Tool tool(link);
                EXPECT_EQ(tool.Ask(Wire(":0Freboot")), "OK\r");
            }
            EXPECT_EQ(board.Stop(SIGTERM), 0);
            EXPECT_FALSE(Exists(link));
            EXPECT_FALSE(Exists(link + ".lock"));
        } else {
            EXPECT_EQ(board.Wait(), 1);
            // Said as what it is: a live link without a lock may be a board's
            // whose lock file was removed.
            EXPECT_EQ(board.Err(),
                      "brevikon-board: cannot link " + link + ": " +
                          (beforeTarget.empty()
                               ? "it exists and is not a symbolic link (remove it if no "
                                 "program uses it)"
                               : "it is a link to " + beforeTarget +
                                     ", which is there, but no board holds its lock " + link +
                                     ".lock: a board whose lock file was removed, or another "
                                     "program, may use it (remove the link if none does)") +
                          "\n");
            // Left as it was.
            EXPECT_EQ(fs::symlink_status(link).type(), before.type());
            if (!beforeTarget.empty()) {
                EXPECT_EQ(fs::read_symlink(link).string(), beforeTarget);
            }
        }
    }
}

TEST(BoardLink, ALiveBoardsLinkIsRefusedAndKeepsServing) {
    TempDir dir;
    const std::string link = dir.Path() + "/ttyBoard";
    BoardProcess first({"--link", link});
    const std::string pts = LinkedTo(first, link);
    ASSERT_TRUE(pts.starts_with("/dev/pts/")) << first.Out() << first.Err();
    for (const char* quiet : {"--quiet", "--addr=3"}) {
        BoardProcess second({"--link", link, quiet});
        EXPECT_EQ(second.Wait(), 1);
        EXPECT_EQ(second.Err(), "brevikon-board: cannot link " + link + ": a board (pid " +
                                    std::to_string(first.Pid()) + ") serves it\n");
        EXPECT_EQ(second.Out(), "");
    }
    EXPECT_EQ(fs::read_symlink(link).string(), pts);
    {
        Tool tool(link);
        EXPECT_EQ(tool.Ask(Wire(":0Freboot")), "OK\r");
    }
    EXPECT_EQ(first.Stop(SIGTERM), 0);
    EXPECT_FALSE(Exists(link));
    EXPECT_FALSE(Exists(link + ".lock"));
}

// The pid a lock file records ("PID TARGET").
std::string RecordedPid(const std::string& lock) {
    std::ifstream in(lock);
    std::string pid;
    in >> pid;
    return pid;
}

// A board removes only the lock file and the link it still holds: with its
// lock file removed by hand, another board may take the name, and the first
// one's end leaves the second one's lock and link alone.
TEST(BoardLink, ABoardLeavesAnotherBoardsLockAlone) {
    TempDir dir;
    const std::string link = dir.Path() + "/ttyBoard";
    const std::string lock = link + ".lock";
    BoardProcess first({"--link", link});
    const std::string firstPts = LinkedTo(first, link);
    ASSERT_TRUE(firstPts.starts_with("/dev/pts/")) << first.Out() << first.Err();

    // Only the lock removed: the live link is refused, and said to be one.
    fs::remove(lock);
    {
        BoardProcess refused({"--link", link});
        EXPECT_EQ(refused.Wait(), 1);
        EXPECT_EQ(refused.Err(), "brevikon-board: cannot link " + link + ": it is a link to " +
                                     firstPts + ", which is there, but no board holds its lock " +
                                     lock +
                                     ": a board whose lock file was removed, or another program, "
                                     "may use it (remove the link if none does)\n");
        EXPECT_FALSE(Exists(lock));  // the lock file it made is its own to remove
    }

    // Link and lock removed: a second board takes the name.
    fs::remove(link);
    BoardProcess second({"--link", link});
    const std::string secondPts = LinkedTo(second, link);
    ASSERT_TRUE(secondPts.starts_with("/dev/pts/")) << second.Out() << second.Err();
    ASSERT_NE(secondPts, firstPts);
    EXPECT_EQ(RecordedPid(lock), std::to_string(second.Pid()));

    EXPECT_EQ(first.Stop(SIGTERM), 0);
    EXPECT_EQ(fs::read_symlink(link).string(), secondPts);
    EXPECT_EQ(RecordedPid(lock), std::to_string(second.Pid()));
    {
        Tool tool(link);
        EXPECT_EQ(tool.Ask(Wire(":0Freboot")), "OK\r");
    }
    // A third board is still refused: the second one holds the lock.
    {
        BoardProcess third({"--link", link, "--quiet"});
        EXPECT_EQ(third.Wait(), 1);
        EXPECT_EQ(third.Err(), "brevikon-board: cannot link " + link + ": a board (pid " +
                                   std::to_string(second.Pid()) + ") serves it\n");
    }
    EXPECT_EQ(second.Stop(SIGTERM), 0);
    EXPECT_FALSE(Exists(link));
    EXPECT_FALSE(Exists(lock));
}

// A link's name is the caller's: printed with its control bytes bracketed,
// made and removed as it stands.
TEST(BoardLink, ALinkNameWithControlBytesIsShownBracketed) {
    TempDir dir;
    const std::string link = dir.Path() + "/tty\x1b[2J\x07\nB\x7f";
    BoardProcess board({"--link", link});
    const std::string& out = board.OutputUntil("\n");
    const std::string said = dir.Path() + "/tty[1B][2J[07][0A]B[7F] -> /dev/pts/";
    EXPECT_TRUE(out.starts_with(said)) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(board.Stop(SIGTERM), 0);
    EXPECT_FALSE(Exists(link));
    EXPECT_FALSE(Exists(link + ".lock"));
}

}  // namespace
}  // namespace brevikon::test
