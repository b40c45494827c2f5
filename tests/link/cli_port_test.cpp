// brevikon-cli --port as a process, against a pseudo-terminal board.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/link/pty_board.h"

extern char** environ;

namespace brevikon {
namespace {

using namespace std::chrono_literals;
using test::PtyBoard;

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

CliRun RunCli(std::vector<std::string> args) {
    std::string program = BREVIKON_CLI_PATH;
    std::vector<char*> argv{program.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    CliRun run;
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << program;
        close(outPipe[0]);
        close(errPipe[0]);
        return run;
    }
    // A generous bound, only to turn a hang into a failure.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        if (poll(fds, 2, 200) < 0) break;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[k]->append(buf, static_cast<std::size_t>(n));
            } else {
                close(fds[k].fd);
                fds[k].fd = -1;
                --open;
            }
        }
    }
    if (open > 0) {
        ADD_FAILURE() << "brevikon-cli did not finish";
        kill(pid, SIGKILL);
        for (pollfd& f : fds) {
            if (f.fd >= 0) close(f.fd);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(CliPort, SendsTheFrameAndPrintsTheReplies) {
    struct Case {
        std::vector<std::string> options;
        unsigned rate;
        std::vector<std::string> answer;  // sent in pieces, a little apart
        std::string out;
    };
    const Case cases[] = {
        {{}, 9600, {"OK\r"}, ":0Freboot*65[0D]\nOK[0D]\n"},
        {{"--baud", "256000"}, 256000, {"O", "K\r\n", "ERR\r"}, ":0Freboot*65[0D]\nOK[0D]\n[0A]ERR[0D]\n"},
        {{"--baud=14400", "--listen", "1500"}, 14400, {"\xC0\xC1\x01\r", "no CR"}, ":0Freboot*65[0D]\n\xD0\x90\xD0\x91[01][0D]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        PtyBoard board;
        std::string received;
        unsigned rate = 0;
        std::thread boardThread([&] {
            received = board.Receive(13, 10s);
            rate = test::ProbeOutputRate(board.Master());
            for (const std::string& piece : c.answer) {
                board.Send(piece);
                std::this_thread::sleep_for(30ms);
            }
        });
        std::vector<std::string> args{"--port", board.Path()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("RST");
        const CliRun run = RunCli(args);
        boardThread.join();
        EXPECT_EQ(received, ":0Freboot*65\r");
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    }
}

TEST(CliPort, PortFailure) {
    const CliRun run = RunCli({"--port", "/dev/brevikon-no-such-port", "RST"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "brevikon-cli: Unable to open com port (win error code: 2)\n");
}

TEST(CliPort, BadOptions) {
    const std::vector<std::string> cases[] = {
        {"--port", "/dev/null", "--baud", "1000", "RST"},
        {"--port", "/dev/null", "--baud", "Custom", "RST"},
        {"--port", "/dev/null", "--listen", "-1", "RST"},
        {"--port", "", "RST"},
        {"--baud", "9600", "RST"},
        {"--listen", "10", "RST"},
        {"--port", "/dev/null", "--wire", "RST"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[1] + " " + args[2]);
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("(try --help)"), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace brevikon
