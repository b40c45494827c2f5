// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/cli/session_support.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>

#include "link/serial_port.h"

namespace brevikon::test {

using namespace std::chrono_literals;

const std::string kHangUp = "\x01HANGUP";

AnsweringBoard::AnsweringBoard(Answer answer) : answer_(std::move(answer)) {
    thread_ = std::thread([this] { Run(); });
}

AnsweringBoard::~AnsweringBoard() {
    stop_ = true;
    thread_.join();
}

std::vector<std::string> AnsweringBoard::Frames() {
    std::lock_guard lock(mutex_);
    return frames_;
}

void AnsweringBoard::Send(std::string_view bytes) {
    std::lock_guard lock(sendMutex_);
    // A program that has ended need not have read a long answer: the test,
    // done with the board, takes it back.
    board_.Send(bytes, [this] { return stop_.load(); });
}

void AnsweringBoard::Run() {
    std::string pending;
    while (!stop_) {
        if (hangUp_) {
            std::lock_guard lock(sendMutex_);
            board_.HangUp();
            return;
        }
        pending += board_.Receive(1, 20ms);
        const std::size_t cr = pending.find('\r');
        if (cr == std::string::npos) continue;
        const std::string frame = pending.substr(0, cr + 1);
        pending.erase(0, cr + 1);
        {
            std::lock_guard lock(mutex_);
            frames_.push_back(frame);
        }
        for (const std::string& piece : answer_(frame)) {
            if (piece == kHangUp) {
                std::lock_guard lock(sendMutex_);
                board_.HangUp();
                return;
            }
            Send(piece);
            std::this_thread::sleep_for(40ms);
        }
    }
}

std::vector<std::string> AnswerOk(const std::string&) {
    return {"OK\r"};
}
std::vector<std::string> Silent(const std::string&) {
    return {};
}

int ExclusiveFlag(int fd) {
    int exclusive = -1;
    if (ioctl(fd, TIOCGEXCL, &exclusive) != 0) return -1;
    return exclusive;
}

// Until brevikon-cli holds the port and has made it raw (it takes it
// exclusively first, then sets the line): bytes that came before the line
// was raw would be read as a terminal's cooked input.
bool Raw(int slave) {
    termios t{};
    return tcgetattr(slave, &t) == 0 && (t.c_lflag & ICANON) == 0;
}
bool WaitUntilHeld(int slave, pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (ExclusiveFlag(slave) != 1 || !Raw(slave))
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        else
            std::this_thread::sleep_for(2ms);
    return pid <= 0 || Asleep(pid);
}

bool Asleep(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (;;) {
        bool all = true;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream stat(task.path() / "stat");
            const std::string text((std::istreambuf_iterator<char>(stat)), {});
            // "PID (COMM) STATE ...": the state follows the last ')'.
            const std::size_t close = text.rfind(')');
            if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'S')
                all = false;
        }
        if (all && !error) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
}

std::uint64_t BytesRead(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    std::uint64_t value = 0;
    while (io >> name >> value)
        if (name == "rchar:") return value;
    throw std::runtime_error("no rchar in /proc/" + std::to_string(pid) + "/io");
}

bool WaitUntilRead(pid_t pid, std::uint64_t before, std::size_t count, int slave) {
    // The bytes the program read, not a time: the kernel moves what the
    // board wrote to the terminal's side whenever it gets to it.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int waiting = -1;
    while (BytesRead(pid) < before + count || ioctl(slave, FIONREAD, &waiting) != 0 ||
           waiting > 0)
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        else
            std::this_thread::sleep_for(2ms);
    return true;
}

termios Settings(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    return t;
}

bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b) && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Whether closing a port puts back the device's earlier settings; that is
// the link layer's part, which brevikon-cli relies on by closing the port.
bool LinkRestoresSettings() {
    PtyBoard board;
    const termios before = Settings(board.Slave());
    TComPort port;
    port.SetPort(board.Path());
    port.SetBaudRate(br115200);
    port.Open();
    port.Close();
    return SameSettings(before, Settings(board.Slave()));
}

// After brevikon-cli has ended: the port is free again for an exclusive
// opener, and its settings are as before (where the link layer restores them).
void ExpectReleased(const std::string& path, int slave, const termios& before) {
    EXPECT_EQ(ExclusiveFlag(slave), 0) << "exclusive mode still set";
    TComPort again;
    again.SetPort(path);
    EXPECT_NO_THROW(again.Open());
    again.Close();
    static const bool restores = LinkRestoresSettings();
    if (restores) {
        EXPECT_TRUE(SameSettings(before, Settings(slave))) << "terminal settings not restored";
    }
}

ScriptFile::ScriptFile(const std::string& text) {
    char name[] = "/tmp/brevikon-script-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    path_ = name;
    std::ofstream(path_, std::ios::binary) << text;
}

ScriptFile::~ScriptFile() {
    std::remove(path_.c_str());
}

// The lines of a text, each ended by LF.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The lines without the local time, to the millisecond, that each begins with.
std::vector<std::string> WithoutTimestamps(const std::vector<std::string>& lines) {
    static const std::regex stamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (.*))");
    std::vector<std::string> texts;
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, stamped))
            texts.push_back(m[1]);
        else
            texts.push_back("(no time) " + line);
    }
    return texts;
}

ProcessRun RunCli(std::vector<std::string> args, std::string input) {
    ChildProcess child(BREVIKON_CLI_PATH, std::move(args), std::move(input));
    return child.Wait();
}

// The frame brevikon-cli prints for these options and command.
std::string LogLine(std::vector<std::string> args) {
    ProcessRun run = RunCli(std::move(args));
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

std::string Wire(std::vector<std::string> args) {
    args.insert(args.begin(), "--wire");
    ProcessRun run = RunCli(std::move(args));
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

std::string NoCheckWarning(const std::string& file) {
    return "brevikon-cli: warning: " + file +
           ": the script checks nothing (no expect, refute or forbid); its report holds one case, "
           "the run\n";
}

ProcessRun RunScript(const AnsweringBoard& board, const std::string& script,
                     std::vector<std::string> options) {
    ScriptFile file(script);
    std::vector<std::string> args{"--port", board.Path()};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"script", file.Path()});
    ProcessRun run = RunCli(args);
    // Messages name the file; tests compare them with "FILE".
    for (std::string* text : {&run.out, &run.err})
        for (std::size_t at; (at = text->find(file.Path())) != std::string::npos;)
            text->replace(at, file.Path().size(), "FILE");
    return run;
}

}  // namespace brevikon::test
