// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "cli/cli_args.h"
#include "cli/cli_decode.h"
#include "cli/cli_file.h"
#include "cli/cli_frame.h"
#include "cli/cli_output.h"
#include "cli/cli_port.h"
#include "cli/cli_scan.h"
#include "cli/cli_report.h"
#include "cli/cli_report_file.h"
#include "cli/cli_report_junit.h"
#include "cli/cli_report_tap.h"
#include "cli/cli_script.h"
#include "cli/cli_script_from.h"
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
// `failureText`, when given, receives what went wrong, as told on standard
// error without the program's name.
int OnPort(const CliOptions& options, const PortSession::LineHandler& printReceived,
           const std::function<void(PortSession&)>& body, Ending ending,
           std::string* failureText = nullptr) {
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
    if (failureText) {
        constexpr std::string_view kName = "brevikon-cli: ";
        *failureText = failure.starts_with(kName) ? failure.substr(kName.size()) : failure;
    }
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
    std::FILE* in = standardInput ? stdin : OpenFile(file, "rb");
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

// script-from: the script on standard output, and each frame kept as a
// comment said on standard error. The log is read a line at a time, each
// line at most kMaxLogLine bytes (the rest of a longer one is left out).
constexpr std::size_t kMaxLogLine = 1u << 20;

int PrintScriptFrom(const std::string& file) {
    const bool standardInput = file == "-";
    const std::string name = ScriptName(file);
    std::FILE* in = standardInput ? stdin : OpenFile(file, "rb");
    const auto cannot = [&](int err) {
        return UsageError((standardInput ? "standard input" : OneLine(file)) +
                          ": cannot read the log: " + std::strerror(err));
    };
    if (!in) throw cannot(errno);
    struct Closer {
        std::FILE* in;
        bool standardInput;
        ~Closer() {
            if (!standardInput) std::fclose(in);
        }
    } closer{in, standardInput};

    ScriptWriter writer;
    std::string piece;
    const auto flush = [&] {
        WriteStdout(piece);
        piece.clear();
        for (const ScriptWriter::Note& note : writer.TakeNotes())
            Message(OneLine(name) + ":" + std::to_string(note.number) + ": " + note.reason +
                    "; kept as a comment");
    };
    SavedLogReader reader([&](const LogLine& line) {
        writer.Add(line);
        piece += writer.Take();
        if (piece.size() >= 64 * 1024) flush();
    });
    std::string line;
    for (int c; (c = std::getc(in)) != EOF;) {
        if (c == '\n') {
            reader.Line(line);
            line.clear();
        } else if (line.size() < kMaxLogLine) {
            line += static_cast<char>(c);
        }
    }
    if (std::ferror(in)) throw cannot(errno);
    if (!line.empty()) reader.Line(line);
    reader.End();
    piece += writer.Take();
    flush();
    return kExitDone;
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
    // A device's name is the system's, not ours: shown on one line, its
    // control bytes bracketed as every line brevikon-cli prints.
    for (const std::string& port : ports) out += ShownUtf8(port) + "\n";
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

// script FILE: the run, then its reports, written whole however it ended.
// A script that cannot run still leaves its reports, so that no report of an
// earlier run stays to be read as this one's: one error, then the usage error.
void ReportScriptError(const CliOptions& options, const std::string& name,
                       const std::string& message) {
    ScriptReport report(name, options.port, {});
    TapWriter tap(options.timestamps);
    try {
        if (options.tap) {
            WriteStdout(tap.Start());
            report.OnOutcome([&](const CheckRecord& record) { WriteStdout(tap.Outcome(record)); });
        }
        report.Finish(ScriptReport::End::ScriptError, message);
        if (options.tap) WriteStdout(tap.Finish(report));
    } catch (const OutputFailure& e) {
        Message(e.what());
    }
    if (options.junitFile.empty()) return;
    try {
        ReportFile(options.junitFile).Commit(JunitReport(report));
    } catch (const ReportFailure& e) {
        Message(e.what());
    }
}

int RunScriptFile(const CliOptions& options, Transcript& transcript) {
    const std::string name = ScriptName(options.scriptFile);
    std::vector<ScriptStep> steps;
    std::vector<std::string> notes;
    try {
        steps = ParseScript(ReadScript(options.scriptFile), name, &notes);
    } catch (const UsageError& e) {
        if (options.tap || !options.junitFile.empty()) ReportScriptError(options, name, e.what());
        throw;
    }
    for (const std::string& note : notes) Message("warning: " + note);
    ScriptReport report(name, options.port, steps);
    std::optional<ReportFile> junit;
    if (!options.junitFile.empty()) {
        try {
            junit.emplace(options.junitFile);
        } catch (const ReportFailure& e) {
            Message(e.what());
            return kExitFailure;
        }
        transcript.CopyTo([&](std::string_view line) { report.Transcribed(line); });
    }
    TapWriter tap(options.timestamps);
    if (options.tap) {
        WriteStdout(tap.Start());
        report.OnOutcome([&](const CheckRecord& record) { WriteStdout(tap.Outcome(record)); });
    }
    std::string failure;
    int status = OnPort(
        options,
        [&](const ReceivedLine& line) { transcript.Line(line.text, line.cut ? kCutNote : ""); },
        [&](PortSession& session) { RunScript(steps, name, options, session, transcript, report); },
        Ending::Finishes, &failure);

    using End = ScriptReport::End;
    const End end = status == kExitDone          ? End::Finished
                    : status == kExitCheckFailed ? End::CheckFailed
                    : status > 128               ? End::Stopped
                                                 : End::PortFailed;
    if (end == End::Stopped) failure = "ended by signal " + std::to_string(status - 128);
    // A report that cannot be written or printed is an output failure, but
    // never hides a worse status.
    const auto outputFailed = [&](const std::string& what) {
        Message(what);
        if (status == kExitDone) status = kExitFailure;
    };
    try {
        report.Finish(end, failure);
        if (options.tap) WriteStdout(tap.Finish(report));
    } catch (const OutputFailure& e) {
        outputFailed(e.what());
    }
    if (junit) {
        try {
            junit->Commit(JunitReport(report));
        } catch (const ReportFailure& e) {
            outputFailed(e.what());
        }
    }
    return status;
}

int Run(const CliOptions& options) {
    if (options.help) {
        WriteStdout(UsageText());
        return kExitDone;
    }
    // TAP takes the transcript's place on standard output.
    Transcript transcript(options.timestamps, !options.tap);
    switch (options.mode) {
        case Mode::Frame: {
            // A number read only in part is sent as the window would send
            // it, with a word of warning.
            std::vector<std::string> notes = FieldNotes(options.command, options.fields);
            if (std::string note = NumberNote("--addr", options.addrText); !note.empty())
                notes.insert(notes.begin(), std::move(note));
            for (const std::string& note : notes) Message("warning: " + note);
            const Frame frame = BuildFrame(options);
            if (options.port.empty()) {
                // The log line is shown to people: bytes from 0x80 as Windows-1251 characters.
                WriteStdout(options.wire ? frame.wire : ShownLogLine(frame.logLine) + "\n");
                return kExitDone;
            }
            // With --timestamps a received line shows the time since the frame
            // was sent; the rest of a line without its end has no time.
            std::optional<PortSession::Clock::time_point> sentAt;
            const auto print = [&](const ReceivedLine& line) {
                std::string suffix = line.cut ? std::string(kCutNote) : std::string();
                if (sentAt && options.timestamps && line.at != PortSession::Clock::time_point())
                    suffix += ReplyTimeNote(line.at - *sentAt);
                transcript.Line(line.text, suffix);
            };
            return OnPort(
                options, print,
                [&](PortSession& session) {
                    transcript.Line(frame.logLine);
                    if (!session.Send(frame)) return;
                    sentAt = PortSession::Clock::now();
                    session.Listen(
                        PortSession::Clock::now() + std::chrono::milliseconds(options.listenMs),
                        print);
                },
                Ending::Finishes);
        }
        case Mode::Script:
            return RunScriptFile(options, transcript);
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
        case Mode::Scan:
            // Every reply is taken by the scan itself, as its address's.
            return OnPort(
                options, [](const ReceivedLine&) {},
                [&](PortSession& session) {
                    const ScanSummary summary = RunScan(options, session);
                    if (!summary.interrupted && summary.unexpected > 0)
                        throw CheckFailed(
                            "brevikon-cli: scan: " + std::to_string(summary.unexpected) +
                            (summary.unexpected == 1 ? " address" : " addresses") +
                            " answered with a reply not matching /" + OneLine(options.expect) +
                            "/");
                },
                Ending::Finishes);
        case Mode::Decode:
            try {
                return DecodeStream(stdin) ? kExitDone : kExitCheckFailed;
            } catch (const std::runtime_error& e) {
                Message(e.what());
                return kExitFailure;
            }
        case Mode::Ports:
            return ListPorts();
        case Mode::ScriptFrom:
            return PrintScriptFrom(options.scriptFile);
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
