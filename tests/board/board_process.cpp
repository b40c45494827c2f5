// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/board/board_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

// Runs the board as a child with its output on pipes, gathers that output into strings and
// collects the exit status. Nothing reads in the background: the strings grow just while
// OutputUntil or Wait runs, both through Drain. A positive pid_ means a child not yet reaped; Wait
// resets it, and until then the destructor kills and reaps. TempDir and WaitForPath stand apart
// from this.
extern char** environ;

namespace brevikon::test {

using Clock = std::chrono::steady_clock;

TempDir::TempDir() {
    // A writable array, since mkdtemp fills in the X's in place.
    char name[] = "/tmp/brevikon-board-test-XXXXXX";
    if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name;
}

TempDir::~TempDir() {
    // With an error_code a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

BoardProcess::BoardProcess(std::vector<std::string> args, Launch launch) {
    std::string program = BREVIKON_BOARD_PATH;
    // The pointers go into program, args and launch, which outlive the spawn. With through
    // {"nohup"} the child gets nohup, the board's path, its arguments.
    std::vector<char*> argv;
    for (std::string& a : launch.through) argv.push_back(a.data());
    argv.push_back(program.data());
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int outPipe[2], errPipe[2];
    // Close-on-exec leaves the child just the copies on 1 and 2, so the pipes reach their end when
    // it exits.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, launch.stdoutFd >= 0 ? launch.stdoutFd : outPipe[1],
                                     1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    const int rc = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    outFd_ = outPipe[0];
    if (launch.stdoutFd >= 0) {
        ::close(outFd_);
        // poll skips a negative descriptor.
        outFd_ = -1;
    }
    errFd_ = errPipe[0];
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error(std::string("cannot start ") + argv[0]);
    }
}

BoardProcess::~BoardProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) ::close(outFd_);
    if (errFd_ >= 0) ::close(errFd_);
}

bool BoardProcess::Drain(int ms) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (outFd_ < 0 && errFd_ < 0) return false;
    // A timeout or an interrupted poll is not the end, so the caller goes on.
    if (::poll(fds, 2, ms) <= 0) return true;
    int* owners[2] = {&outFd_, &errFd_};
    std::string* sinks[2] = {&out_, &err_};
    for (int k = 0; k < 2; ++k) {
        if (fds[k].fd < 0 || fds[k].revents == 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
        if (n > 0) {
            sinks[k]->append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            ::close(fds[k].fd);
            *owners[k] = -1;
        }
    }
    return true;
}

const std::string& BoardProcess::OutputUntil(std::string_view needle, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Searches everything since the start, so text already read returns at once.
    while (out_.find(needle) == std::string::npos && Clock::now() < deadline)
        if (!Drain(20)) break;
    return out_;
}

int BoardProcess::Wait(milliseconds timeout) {
    if (pid_ <= 0) return status_;
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (Clock::now() >= deadline) return -1;
        // Keeps the pipes moving; a child blocked on a full one would not exit.
        Drain(10);
    }
    // Once reaped, the number may belong to another process, so it must not be signalled again.
    pid_ = -1;
    while (Drain(100)) {
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
}

int BoardProcess::Stop(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
    return Wait();
}

bool WaitForPath(const std::string& path, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (::access(path.c_str(), F_OK) != 0) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

}  // namespace brevikon::test
