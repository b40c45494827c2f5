// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "cli/cli_args.h"
#include "cli/cli_decode.h"
#include "cli/cli_frame.h"
#include "cli/cli_output.h"
#include "cli/cli_port.h"
#include "cli/cli_script.h"
#include "cli/cli_script_run.h"
#include "cli/cli_signals.h"
#include "cli/cli_text.h"
#include "protocol/cp1251.h"

namespace brevikon::cli {

namespace {

void Message(const std::string& text) {
    std::fprintf(stderr, "brevikon-cli: %s\n", text.c_str());
}

// How a session on the port ends normally besides finishing its work: a
// session that runs until stopped (monitor) ends normally on SIGINT and when
// the reader of its output goes away, as a filter does.
enum class Ending { Finishes, RunsUntilStopped };

// Runs `body` on the port of `options`, then prints what no carriage return
// closed and closes the port, whatever happened: a stop signal, a failed
// expect, a failure of the port or of the output.
// `printReceived` shows a received line as the body does.
int OnPort(const CliOptions& options, const PortSession::LineHandler& printReceived,
           const std::function<void(PortSession&)>& body, Ending ending) {
    const bool untilStopped = ending == Ending::RunsUntilStopped;
    CatchStopSignals();
    PortSession session(options.port, options.baud, options.rs485);
    int status = kExitDone;
    std::string failure;
    bool outputFailed = false;
    try {
        session.Open();
        body(session);
    } catch (const CheckFailed& e) {
        status = kExitCheckFailed;
        failure = e.what();
    } catch (const PortFailure& e) {
        status = kExitFailure;
        failure = std::string("brevikon-cli: ") + e.what();
    } catch (const OutputFailure& e) {
        outputFailed = true;
        if (!(untilStopped && e.ReaderGone())) {
            status = kExitFailure;
            failure = std::string("brevikon-cli: ") + e.what();
        }
    }
    // The bytes no carriage return closed, as the last line, without [0D].
    if (const std::string rest = session.TakeUnfinished(); !rest.empty() && !outputFailed) {
        try {
            printReceived({rest, false});
        } catch (const OutputFailure& e) {
            if (status == kExitDone) failure = std::string("brevikon-cli: ") + e.what();
            status = kExitFailure;
        }
    }
    try {
        session.Close();
    } catch (const PortFailure& e) {
        if (failure.empty()) failure = std::string("brevikon-cli: ") + e.what();
        status = kExitFailure;
    }
    if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
    if (status == kExitDone) {
        const int signal = StopSignal();
        if (signal != 0 && !(untilStopped && signal == InterruptSignal())) status = 128 + signal;
    }
    return status;
}

// A script is a page of text; more than this is not one (/dev/zero, a log
// given by mistake) and is refused rather than read into memory.
constexpr std::size_t kMaxScriptSize = 16u << 20;

// The text of the script FILE ("-": standard input). Throws UsageError.
std::string ReadScript(const std::string& file) {
    const bool standardInput = file == "-";
    const std::string name = standardInput ? "standard input" : OneLine(file);
    std::FILE* in = standardInput ? stdin : std::fopen(file.c_str(), "rb");
    if (!in) throw UsageError(name + ": cannot read the script: " + std::strerror(errno));
    std::string text;
    char buf[65536];
    std::size_t n = 0;
    while (text.size() <= kMaxScriptSize && (n = std::fread(buf, 1, sizeof buf, in)) > 0)
        text.append(buf, n);
    const int err = std::ferror(in) ? errno : 0;
    if (!standardInput) std::fclose(in);
    if (err != 0) throw UsageError(name + ": cannot read the script: " + std::strerror(err));
    if (text.size() > kMaxScriptSize) throw UsageError(name + ": a script may have at most 16 MiB");
    return text;
}

std::string ScriptName(const std::string& file) {
    return file == "-" ? "(standard input)" : file;
}

int ListPorts() {
    std::vector<std::string> ports;
    try {
        ports = TComPort::EnumComPorts();
    } catch (const EComPort& e) {
        Message(std::string(e.what()) +
                (e.ErrorCode() != 0 ? std::string(": ") + OsErrorText(e.ErrorCode()) : ""));
        return kExitFailure;
    }
    std::string out;
    for (const std::string& port : ports) out += port + "\n";
    WriteStdout(out);
    return kExitDone;
}

// monitor: a received line with its decoding in words, or decode's object.
void PrintMonitored(const CliOptions& options, Transcript& transcript, const ReceivedLine& line) {
    const DecodedFrame frame = line.cut ? OverlongLine(kMaxReceivedLine) : DecodeLogLine(line.text);
    if (options.json) {
        WriteStdout(DecodeJson(ShownLogLine(line.text), frame,
                               options.timestamps ? TimestampNow() : std::string()) +
                    "\n");
        return;
    }
    const std::string words = DecodeWords(frame);
    transcript.Line(line.text, line.cut        ? std::string(kCutNote)
                               : words.empty() ? std::string()
                                               : "  " + words);
}

int Run(const CliOptions& options) {
    if (options.help) {
        WriteStdout(UsageText());
        return kExitDone;
    }
    Transcript transcript(options.timestamps);
    switch (options.mode) {
        case Mode::Frame: {
            const Frame frame = BuildFrame(options);
            if (options.port.empty()) {
                // The log line is shown to people: bytes from 0x80 as Windows-1251 characters.
                WriteStdout(options.wire ? frame.wire : ShownLogLine(frame.logLine) + "\n");
                return kExitDone;
            }
            const auto print = [&](const ReceivedLine& line) {
                transcript.Line(line.text, line.cut ? kCutNote : "");
            };
            return OnPort(
                options, print,
                [&](PortSession& session) {
                    transcript.Line(frame.logLine);
                    if (!session.Send(frame)) return;
                    session.Listen(
                        PortSession::Clock::now() + std::chrono::milliseconds(options.listenMs),
                        print);
                },
                Ending::Finishes);
        }
        case Mode::Script: {
            const std::string name = ScriptName(options.scriptFile);
            const std::vector<ScriptStep> steps = ParseScript(ReadScript(options.scriptFile), name);
            return OnPort(
                options,
                [&](const ReceivedLine& line) {
                    transcript.Line(line.text, line.cut ? kCutNote : "");
                },
                [&](PortSession& session) { RunScript(steps, name, options, session, transcript); },
                Ending::Finishes);
        }
        case Mode::Monitor: {
            const auto print = [&](const ReceivedLine& line) {
                PrintMonitored(options, transcript, line);
            };
            return OnPort(
                options, print,
                [&](PortSession& session) {
                    session.Listen(PortSession::Clock::time_point::max(), print);
                },
                Ending::RunsUntilStopped);
        }
        case Mode::Decode:
            try {
                return DecodeStream(stdin) ? kExitDone : kExitCheckFailed;
            } catch (const OutputFailure& e) {
                // A reader that has what it wanted (decode | head) is no failure.
                if (e.ReaderGone()) return kExitDone;
                throw;
            } catch (const std::runtime_error& e) {
                Message(e.what());
                return kExitFailure;
            }
        case Mode::Ports:
            return ListPorts();
    }
    return kExitDone;
}

}  // namespace

int RunCli(std::span<const char* const> args) {
    IgnoreBrokenPipe();
    try {
        CliOptions options;
        try {
            options = ParseArgs(args);
        } catch (const UsageError& e) {
            Message(std::string(e.what()) + " (try --help)");
            return kExitUsage;
        }
        return Run(options);
    } catch (const UsageError& e) {
        Message(e.what());
        return kExitUsage;
    } catch (const OutputFailure& e) {
        Message(e.what());
        return kExitFailure;
    }
}

}  // namespace brevikon::cli
