// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/cli/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

// POSIX leaves this declaration to the program. It is handed to posix_spawn, so the child gets the
// test's own environment.
extern char** environ;

namespace brevikon::test {

ChildProcess::ChildProcess(const std::string& program, std::vector<std::string> args,
                           std::string input) {
    std::string path = program;
    // posix_spawn wants writable, null-ended arrays. The pointers refer to path and args, which
    // both live until the constructor returns.
    std::vector<char*> argv{path.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2], in[2];
    // Close-on-exec keeps the pipes' original descriptors out of the child. Otherwise it would
    // hold the writing end of its own standard input and never see the end of it. The copies made
    // by dup2 as 0, 1 and 2 stay open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The child starts with the default signal dispositions, whatever the
    // test runner set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    // A signal mask is inherited, so a signal blocked in the test runner would otherwise not reach
    // the child.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // Reports failure by its return value, not by errno. argv[0] is used as a path, without a
    // search through PATH.
    const int rc = posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent gives up the child's ends. While it held a writing end, reading the output would
    // not come to an end when the child exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        throw std::runtime_error("cannot start " + program);
    }
    // From here the reader thread owns these three descriptors and closes them.
    reader_ = std::thread(&ChildProcess::Collect, this, out[0], err[0], in[1], std::move(input));
}

ChildProcess::~ChildProcess() {
    // Wait also joins the reader thread; destroying a thread that is still joinable would end the
    // test program.
    if (!waited_) {
        kill(pid_, SIGKILL);
        Wait();
    }
}

void ChildProcess::Collect(int outFd, int errFd, int inFd, std::string input) {
    // Without this, a large input could block the write while the child itself is blocked on
    // output nobody reads.
    fcntl(inFd, F_SETFL, fcntl(inFd, F_GETFL) | O_NONBLOCK);
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }
    std::size_t written = 0;
    // poll skips entries with a negative descriptor, so setting fd to -1 takes a finished pipe out
    // of the loop.
    pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (poll(fds, 3, 200) < 0 && errno != EINTR) break;
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            const ssize_t n = write(inFd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                close(inFd);
                fds[2].fd = -1;
            }
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                // Output() reads the same strings from the test's thread.
                std::lock_guard lock(mutex_);
                (k == 0 ? run_.out : run_.err).append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[k].fd);
                fds[k].fd = -1;
            }
        }
    }
    if (fds[2].fd >= 0) close(fds[2].fd);
}

void ChildProcess::Signal(int signal) {
    kill(pid_, signal);
}

std::string ChildProcess::Output() {
    std::lock_guard lock(mutex_);
    return run_.out;
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Searches all output so far, so text printed before the call counts too.
    while (Output().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

ProcessRun ChildProcess::Wait() {
    // The child can be reaped once; later calls, the destructor's included, use the kept result.
    if (waited_) return run_;
    waited_ = true;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the child did not finish";
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The reader stops when both outputs are closed, so after the join run_ is complete and needs
    // no lock.
    reader_.join();
    // A child ended by a signal gives -1. A status such as 130 therefore means that the program
    // exited with it by itself.
    run_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run_;
}

}  // namespace brevikon::test
