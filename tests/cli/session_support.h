// SPDX-License-Identifier: GPL-3.0-or-later
// What the tests of brevikon-cli on a port share: a pseudo-terminal board
// that answers frames, waits until the program holds the port, scripts in
// files, and the program run as a child process.
#pragma once

#include <termios.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/cli/child_process.h"
#include "tests/link/pty_board.h"

namespace brevikon::test {

using Clock = std::chrono::steady_clock;

// The time since `start`, in milliseconds.
inline std::chrono::milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// A piece of an answer that makes the board hang up instead.
extern const std::string kHangUp;

// Reads CR-ended frames at the board's end and answers each with the pieces
// `answer` gives for it, 40 ms apart; keeps the frames it read.
class AnsweringBoard {
  public:
    using Answer = std::function<std::vector<std::string>(const std::string& frame)>;

    explicit AnsweringBoard(Answer answer);
    ~AnsweringBoard();
    const std::string& Path() const { return board_.Path(); }
    int Slave() const { return board_.Slave(); }
    std::vector<std::string> Frames();
    // Closes the board's end soon, from its own thread.
    void HangUp() { hangUp_ = true; }
    // Sends bytes of its own, between answers.
    void Send(std::string_view bytes);

  private:
    void Run();

    PtyBoard board_;
    Answer answer_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> hangUp_{false};
    std::mutex mutex_, sendMutex_;
    std::vector<std::string> frames_;
    std::thread thread_;
};

std::vector<std::string> AnswerOk(const std::string&);
std::vector<std::string> Silent(const std::string&);

// TIOCGEXCL of the terminal: 1 while a port holds it exclusively.
int ExclusiveFlag(int fd);
// Until brevikon-cli holds the port and has made it raw (it takes it
// exclusively first, then sets the line): bytes that came before the line
// was raw would be read as a terminal's cooked input.
bool WaitUntilHeld(int slave);
// Until `monitor` listens: it holds the port, has made it raw and has thrown
// away what waited in the port before (a port held and raw may not have done
// that yet, and bytes sent then go with it). The board sends the line
// "listening" until the monitor prints it.
bool WaitUntilListening(AnsweringBoard& board, ChildProcess& monitor);
// What a monitor printed after the lines WaitUntilListening sent.
std::string AfterListening(const std::string& out);
// Until the port has read everything the board sent, so that bytes no CR
// closed are in brevikon-cli's hands before it is stopped.
bool WaitUntilRead(int slave);

termios Settings(int fd);
// After brevikon-cli has ended: the port is free again for an exclusive
// opener, and its settings are as before (where the link layer restores them).
void ExpectReleased(const std::string& path, int slave, const termios& before);

// A script in a temporary file, removed at the end.
class ScriptFile {
  public:
    explicit ScriptFile(const std::string& text);
    ~ScriptFile();
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// The lines of a text, each ended by LF.
std::vector<std::string> Lines(const std::string& text);

// The lines without the local time, to the millisecond, that each begins with.
std::vector<std::string> WithoutTimestamps(const std::vector<std::string>& lines);

ProcessRun RunCli(std::vector<std::string> args, std::string input = {});

// The log line, or with Wire the wire bytes, brevikon-cli prints for these
// options and command.
std::string LogLine(std::vector<std::string> args);
std::string Wire(std::vector<std::string> args);

// brevikon-cli --port BOARD [OPTIONS] script FILE; "FILE" stands for the
// file's path in what it printed.
ProcessRun RunScript(const AnsweringBoard& board, const std::string& script,
                     std::vector<std::string> options = {});

}  // namespace brevikon::test
