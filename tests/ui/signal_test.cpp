// SPDX-License-Identifier: GPL-3.0-or-later
// SIGINT, SIGTERM and SIGHUP sent to the running program with its port open
// on a pseudo-terminal: the program ends as by its close box, the device is
// no longer exclusive and has its own settings back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "link/serial_port_internal.h"
#include "tests/link/pty_board.h"

extern char** environ;

namespace brevikon::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Child {
    pid_t pid = -1;
    int out = -1;  // its standard output
};

Child Start(const std::vector<std::string>& args) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::string(*e).starts_with("QT_QPA_PLATFORM=")) continue;
        env.emplace_back(*e);
    }
    env.emplace_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = BREVIKON_SIGNAL_CHILD;
    std::vector<std::string> argStore = args;
    std::vector<char*> argv{program.data()};
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    // The signals under test at their defaults and unblocked, whatever the
    // test runner left them at.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    Child child;
    const int rc = posix_spawn(&child.pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return {};
    }
    child.out = pipeFds[0];
    return child;
}

// The child's first line of output, or "" if none comes in time.
std::string FirstLine(int fd) {
    const auto deadline = Clock::now() + 20s;
    std::string got;
    while (got.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got.substr(0, got.find('\n'));
}

// Waits for the child's end; kills it after 20 s. The raw wait status.
int Reap(pid_t pid) {
    const auto deadline = Clock::now() + 20s;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ADD_FAILURE() << "the program did not end";
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return status;
}

// Whether process `pid` ignores `signal` (SigIgn of /proc/PID/status).
bool Ignores(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigIgn:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

int Exclusive(int fd) {
    int on = -1;
    EXPECT_EQ(ioctl(fd, TIOCGEXCL, &on), 0);
    return on;
}

bool SameLine(const detail::KernelLine& a, const detail::KernelLine& b) {
    return a.iflag == b.iflag && a.oflag == b.oflag && a.cflag == b.cflag && a.lflag == b.lflag &&
           a.line == b.line && std::equal(a.cc, a.cc + detail::kKernelNccs, b.cc) && a.ispeed == b.ispeed &&
           a.ospeed == b.ospeed;
}

TEST(SignalTest, TerminationSignalsCloseThePortAndEndTheProgram) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        for (const char* mode : {"plain", "modal"}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + ", " + mode);
            PtyBoard board;
            // The device as someone left it: cooked, at an odd rate.
            detail::KernelLine before;
            ASSERT_EQ(detail::GetKernelLine(board.Slave(), before), 0);
            ASSERT_EQ(detail::SetKernelLine(board.Slave(), before, 2400), 0);
            ASSERT_EQ(detail::GetKernelLine(board.Slave(), before), 0);

            const Child child = Start({board.Path(), mode});
            ASSERT_GT(child.pid, 0);
            ASSERT_EQ(FirstLine(child.out), "open");
            EXPECT_EQ(Exclusive(board.Slave()), 1);
            detail::KernelLine opened;
            ASSERT_EQ(detail::GetKernelLine(board.Slave(), opened), 0);
            EXPECT_FALSE(SameLine(opened, before));
            EXPECT_EQ(opened.ospeed, 9600u);

            ASSERT_EQ(kill(child.pid, sig), 0);
            const int status = Reap(child.pid);
            close(child.out);
            EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
            EXPECT_EQ(Exclusive(board.Slave()), 0);
            detail::KernelLine after;
            ASSERT_EQ(detail::GetKernelLine(board.Slave(), after), 0);
            EXPECT_TRUE(SameLine(after, before));
            EXPECT_EQ(after.ospeed, 2400u);
        }
    }
}

// Reads what the child says into `said` until a line `line` has come;
// false if it does not come within 20 s. Qt's own warnings may come between.
bool WaitForLine(int fd, std::string& said, const std::string& line) {
    const auto deadline = Clock::now() + 20s;
    for (;;) {
        if (("\n" + said).find("\n" + line + "\n") != std::string::npos) return true;
        if (Clock::now() > deadline) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        said.append(buf, static_cast<std::size_t>(n));
    }
}

// Everything the child says until it ends (or 20 s pass).
std::string Rest(int fd) {
    const auto deadline = Clock::now() + 20s;
    std::string got;
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// Brings the child to a write that waits: once it has the port open, the
// board stops reading (`queued`: what it left unread) and says GO, and the
// child presses RSTR. False, the child killed, when it never gets there
// (`said`: what it printed).
bool BringToAWriteThatWaits(const Child& child, PtyBoard& board, std::string& said,
                            std::size_t& queued) {
    if (!WaitForLine(child.out, said, "open")) {
        kill(child.pid, SIGKILL);
        return false;
    }
    queued = board.StopReading();
    board.Send("GO\r");
    if (!WaitForLine(child.out, said, "writing")) {
        kill(child.pid, SIGKILL);
        return false;
    }
    return true;
}

// A write to a board that stops reading would wait for minutes (1000 ms +
// 100 ms a byte of 3017); a close request, by signal or by the close box,
// ends it at once: the program says how much the board took, ends with
// status 0 and leaves the port free, with nothing more sent.
TEST(SignalTest, CloseRequestEndsAWriteThatWaits) {
    for (const char* how : {"SIGTERM", "closebox"}) {
        SCOPED_TRACE(how);
        PtyBoard board;
        const bool bySignal = std::string(how) == "SIGTERM";
        const Child child = Start({board.Path(), bySignal ? "write" : "closebox", "3000"});
        ASSERT_GT(child.pid, 0);
        std::string said;
        std::size_t queued = 0;
        ASSERT_TRUE(BringToAWriteThatWaits(child, board, said, queued)) << said;
        ASSERT_GT(queued, 0u);
        const auto asked = Clock::now();
        if (bySignal) kill(child.pid, SIGTERM);
        said += Rest(child.out);
        const int status = Reap(child.pid);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
        close(child.out);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        // Far inside the write's time-out of 302.7 s; 0.5 s is what a person
        // would still call at once.
        std::printf("the write ended and the program closed %lld ms after the request\n",
                    static_cast<long long>(took.count()));
        EXPECT_LT(took, 30s);
        const std::string prefix = "brevikon: " + board.Path() +
                                   ": the window was closed during a write; the board took ";
        const auto at = said.find(prefix);
        ASSERT_NE(at, std::string::npos) << said;
        const std::string counts = said.substr(at + prefix.size());
        int taken = -1;
        ASSERT_EQ(std::sscanf(counts.c_str(), "%d of 3017 bytes", &taken), 1) << counts;
        EXPECT_GE(taken, 0);
        EXPECT_LT(taken, 3017);
        EXPECT_EQ(Exclusive(board.Slave()), 0) << "the port is closed";
        // What the board finds: the stuffing, then at most what was counted.
        const std::string line = board.Receive(queued + 3017, 2s);
        EXPECT_EQ(line.size(), queued + static_cast<std::size_t>(taken));
    }
}

// SIGINT, SIGHUP and SIGTERM at each moment of a write that waits: as it
// starts (before the window shows the send), while the window shows it, and
// as it ends (the board has just taken the whole frame). Each time the
// program ends with status 0 and the port free; when it says the write was
// cut short, the board has exactly the bytes it counts, and when it does not,
// the whole frame.
TEST(SignalTest, SignalsAtEachMomentOfAWrite) {
    for (const int sig : {SIGINT, SIGHUP, SIGTERM}) {
        for (const std::string moment : {"started", "shown", "ending"}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + ", " + moment);
            PtyBoard board;
            const bool raised = moment != "ending";
            std::vector<std::string> args{board.Path(), "write", "200"};
            if (raised) args.insert(args.end(), {moment, std::to_string(sig)});
            const Child child = Start(args);
            ASSERT_GT(child.pid, 0);
            std::string said;
            std::size_t queued = 0;
            ASSERT_TRUE(BringToAWriteThatWaits(child, board, said, queued)) << said;
            ASSERT_GT(queued, 0u);
            std::string got;
            if (!raised) {
                // The board takes the stuffing and the whole frame of 213
                // bytes; the signal follows at once.
                got = board.Receive(queued + 213, 20s);
                kill(child.pid, sig);
            }
            said += Rest(child.out);
            const int status = Reap(child.pid);
            close(child.out);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
            // A signal raised as the write starts may be handled after the
            // window has begun to show the send (a loaded machine), so only
            // the later moment is held to its notice.
            if (moment == "shown") {
                EXPECT_NE(said.find("sending"), std::string::npos) << said;
            }
            EXPECT_EQ(Exclusive(board.Slave()), 0) << "the port is closed";
            got += board.Receive(queued + 213 - std::min(got.size(), queued + 213), 1s);
            const std::string prefix = "brevikon: " + board.Path() +
                                       ": the window was closed during a write; the board took ";
            const auto at = said.find(prefix);
            if (raised) {
                ASSERT_NE(at, std::string::npos) << said;
            }
            if (at == std::string::npos) {
                EXPECT_EQ(got.size(), queued + 213) << said;
                continue;
            }
            int taken = -1;
            ASSERT_EQ(std::sscanf(said.c_str() + at + prefix.size(), "%d of 213 bytes", &taken), 1) << said;
            EXPECT_EQ(got.size(), queued + static_cast<std::size_t>(taken)) << said;
        }
    }
}

// A signal the program was started with ignored (nohup) stays ignored.
TEST(SignalTest, IgnoredHangUpStaysIgnored) {
    PtyBoard board;
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGHUP, &ignore, &old), 0);
    // Start() sets the three signals to their defaults; start by hand here.
    pid_t pid = -1;
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    std::string program = BREVIKON_SIGNAL_CHILD;
    std::string path = board.Path();
    std::string platform = "QT_QPA_PLATFORM=offscreen";
    char* argv[] = {program.data(), path.data(), nullptr};
    char* envp[] = {platform.data(), nullptr};
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    sigaction(SIGHUP, &old, nullptr);
    close(pipeFds[1]);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(FirstLine(pipeFds[0]), "open");
    // An ignored signal is thrown away when it is sent: the program's set of
    // ignored signals holds SIGHUP, so the one sent now cannot end it.
    ASSERT_TRUE(Ignores(pid, SIGHUP));
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the program ended on an ignored SIGHUP";
    EXPECT_EQ(Exclusive(board.Slave()), 1);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const int status = Reap(pid);
    close(pipeFds[0]);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(Exclusive(board.Slave()), 0);
}

}  // namespace
}  // namespace brevikon::test
