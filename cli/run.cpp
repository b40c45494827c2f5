// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/decode.h"
#include "script/console.h"
#include "script/file.h"
#include "script/build_frame.h"
#include "script/output.h"
#include "script/port_session.h"
#include "cli/scan.h"
#include "script/report.h"
#include "script/report_file.h"
#include "script/report_junit.h"
#include "script/report_tap.h"
#include "script/script.h"
#include "script/script_from.h"
#include "script/run.h"
#include "script/signals.h"
#include "script/text.h"
#include "protocol/cp1251.h"

namespace brevikon::cli {

using namespace script;

namespace {

void Message(const std::string& text) {
    std::fprintf(stderr, "brevikon-cli: %s\n", text.c_str());
}

// How a session on the port ends normally besides finishing its work: a
// session that runs until stopped (monitor) ends normally on SIGINT and when
// the reader of its output goes away, as a filter does; a scan only when
// the reader goes away (`scan | head -1`).
enum class Ending { Finishes, FinishesUnlessReaderGoes, RunsUntilStopped };

// Runs `body` on the port of `options`, then prints what no carriage return
// closed and closes the port, whatever happened: a stop signal, a failed
// expect, a failure of the port or of the output.
// `printReceived` shows a received line as the body does.
// How a session on the port ended.
struct SessionEnd {
    enum class How { Done, CheckFailed, Failed, Stopped };
    How how = How::Done;
    int signal = 0;  // Stopped: the stop signal's number

    int Status() const {
        switch (how) {
            case How::Done:
                return kExitDone;
            case How::CheckFailed:
                return kExitCheckFailed;
            case How::Failed:
                return kExitFailure;
            case How::Stopped:
                break;
        }
        return 128 + signal;
    }
};

// `failureText`, when given, receives what went wrong, as told on standard
// error without the program's name; `end`, how the session ended.
int OnPort(const CliOptions& options, const PortSession::LineHandler& printReceived,
           const std::function<void(PortSession&)>& body, Ending ending,
           std::string* failureText = nullptr, SessionEnd* end = nullptr) {
    using How = SessionEnd::How;
    const bool untilStopped = ending == Ending::RunsUntilStopped;
    const bool readerMayGo = ending != Ending::Finishes;
    CatchStopSignals();
    PortSession session(options.port, options.baud, options.rs485);
    SessionEnd ended;
    std::string failure;
    bool outputFailed = false;
    try {
        session.Open();
        body(session);
    } catch (const CheckFailed& e) {
        ended.how = How::CheckFailed;
        failure = e.what();
    } catch (const PortFailure& e) {
        // A port that a stop signal kept from opening (a gateway slow to
        // connect or negotiate) ends as the stop, as at any other time.
        if (!(e.Stopped() && StopSignal() != 0)) {
            ended.how = How::Failed;
            failure = std::string("brevikon-cli: ") + e.what();
        }
    } catch (const OutputFailure& e) {
        outputFailed = true;
        if (!(readerMayGo && e.ReaderGone())) {
            ended.how = How::Failed;
            failure = std::string("brevikon-cli: ") + e.what();
        }
    }
    // The bytes no carriage return closed, as the last line, without [0D].
    if (const std::string rest = session.TakeUnfinished(); !rest.empty() && !outputFailed) {
        try {
            printReceived({rest, false});
        } catch (const OutputFailure& e) {
            if (ended.how == How::Done) failure = std::string("brevikon-cli: ") + e.what();
            ended.how = How::Failed;
        }
    }
    try {
        session.Close();
    } catch (const PortFailure& e) {
        if (failure.empty()) failure = std::string("brevikon-cli: ") + e.what();
        ended.how = How::Failed;
    }
    if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
    if (failureText) {
        constexpr std::string_view kName = "brevikon-cli: ";
        *failureText = failure.starts_with(kName) ? failure.substr(kName.size()) : failure;
    }
    // A stop signal is the cause of an output given up after it.
    if (ended.how == How::Done || (outputFailed && ended.how == How::Failed)) {
        const int signal = StopSignal();
        if (signal != 0 && !(untilStopped && signal == InterruptSignal()))
            ended = {How::Stopped, signal};
    }
    if (end) *end = ended;
    return ended.Status();
}

// A script is a page of text; more than this is not one (/dev/zero, a log
// given by mistake) and is refused rather than read into memory.
constexpr std::size_t kMaxScriptSize = 16u << 20;

// The text of the script FILE ("-": standard input). Throws UsageError.
std::string ReadScript(const std::string& file) {
    const bool standardInput = file == "-";
    const std::string name = standardInput ? "standard input" : OneLine(file);
    std::FILE* in = standardInput ? stdin : OpenStream(file);
    if (!in) throw UsageError(name + ": cannot read the script: " + std::strerror(errno));
    std::string text;
    char buf[65536];
    int err = 0;
    // A read cut short by a stop signal ends the reading: reading on would
    // wait again for a writer that may never come.
    for (std::size_t n = 0; text.size() <= kMaxScriptSize;) {
        err = ReadStream(in, buf, sizeof buf, &n);
        if (err != 0 || n == 0) break;
        text.append(buf, n);
    }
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
                    (note.comment ? "; kept as a comment" : ""));
    };
    SavedLogReader reader([&](const LogLine& line) {
        writer.Add(line);
        piece += writer.Take();
        if (piece.size() >= 64 * 1024) flush();
    });
    std::string line;
    std::vector<char> buf(64 * 1024);
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), in)) > 0;) {
        std::string_view piece(buf.data(), n);
        while (!piece.empty()) {
            const std::size_t end = piece.find('\n');
            const std::string_view part = piece.substr(0, end);
            line.append(part.substr(0, kMaxLogLine - std::min(line.size(), kMaxLogLine)));
            if (end == std::string_view::npos) break;
            reader.Line(line);
            line.clear();
            piece.remove_prefix(end + 1);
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
//
// The JUnit file is in place from the first moment: before the script is
// read, a report that says the run did not finish replaces any earlier one,
// so whatever ends the run (SIGKILL, a crash, a power cut) the file never
// reads as an earlier pass; the run's own report replaces it at the end. A
// script that cannot run, or a stop before the port opens, still leaves its
// reports: one error. TAP on standard output and the JUnit file are
// independent: standard output that fails ends the run, but its report is
// still written.
class ScriptReports {
  public:
    ScriptReports(const CliOptions& options, std::string name)
        : options_(options), name_(std::move(name)), tap_(options.timestamps) {}

    // Finds the JUnit file and puts the unfinished run's report in place.
    // Returns false (said on standard error) when it cannot be written.
    // Throws UsageError when it is the script itself.
    bool Prepare() {
        if (options_.junitFile.empty()) return true;
        try {
            junit_.emplace(options_.junitFile);
            if (junit_->IsFile(options_.scriptFile))
                throw UsageError("--junit " + OneLine(options_.junitFile) +
                                 " is the script itself; its report would overwrite it");
            // A report written into the port would go to the boards.
            if (!options_.port.empty() && junit_->IsFile(TComPort::DevicePath(options_.port)))
                throw UsageError("--junit " + OneLine(options_.junitFile) +
                                 " is the port; the report would go on the line");
            junit_->Hold();
            if (!junit_->NotHeld().empty()) Message(junit_->NotHeld());
            junit_->RemoveLeftovers();
            if (!junit_->Replaced()) return true;
            ScriptReport unfinished(name_, options_.port, {});
            unfinished.Finish(ScriptReport::End::Unfinished,
                              "the run did not finish: it was killed, or the system stopped, "
                              "before its report was written");
            junit_->Put(JunitReport(unfinished));
            return true;
        } catch (const ReportBusy& e) {
            // The file is the other run's: left as it is.
            Message(e.what());
            return false;
        } catch (const ReportFailure& e) {
            Message(e.what());
            // No report of this run: none of an earlier one stays either.
            if (junit_) junit_->Withdraw();
            return false;
        }
    }

    // TAP as the run goes. The first output failure ends the run (thrown
    // while the port is open, where the session says it; else said here),
    // and TAP ends there. False when TAP cannot even start.
    bool StartTap(ScriptReport& report) {
        if (!options_.tap) return true;
        report.OnOutcome([this](const CheckRecord& record) { Tap(tap_.Outcome(record)); });
        return Tap(tap_.Start());
    }

    // While the port is open, an output failure is thrown to end the run.
    void OnPort(bool open) { onPort_ = open; }

    // Ends the reports of `report`, ended `how`. Returns the status, made
    // an output failure (1) when a report cannot be written and nothing
    // worse happened.
    int Finish(ScriptReport& report, ScriptReport::End how, const std::string& message,
               int status) {
        onPort_ = false;
        report.Finish(how, message);
        if (options_.tap) Tap(tap_.Finish(report));
        if (tapFailed_ && status == kExitDone) status = kExitFailure;
        if (junit_) {
            try {
                junit_->Put(JunitReport(report));
            } catch (const ReportFailure& e) {
                // The unfinished run's report stays in place. A stop signal
                // that cut the writing short is why it failed.
                Message(e.what());
                if (status == kExitDone)
                    status = StopSignal() != 0 ? 128 + StopSignal() : kExitFailure;
            }
        }
        return status;
    }

  private:
    bool Tap(const std::string& text) {
        if (tapFailed_) return false;
        try {
            WriteStdout(text);
            return true;
        } catch (const OutputFailure& e) {
            tapFailed_ = true;
            if (onPort_) throw;
            Message(e.what());
            tapError_ = e.what();
            return false;
        }
    }

    const CliOptions& options_;
    std::string name_;
    TapWriter tap_;
    std::optional<ReportFile> junit_;
    bool onPort_ = false;
    bool tapFailed_ = false;

  public:
    std::string tapError_;  // what the failure said, when it was said here
};

int RunScriptFile(const CliOptions& options, Transcript& transcript) {
    // From the first moment: a stop while the script is read still writes
    // the reports.
    CatchStopSignals();
    const std::string name = ScriptName(options.scriptFile);
    if (options.tap && !options.junitFile.empty() &&
        ReportFile::NamesStandardOutput(options.junitFile))
        throw UsageError("--tap and --junit " + OneLine(options.junitFile) +
                         " would both write standard output");
    ScriptReports reports(options, name);
    if (!reports.Prepare()) return kExitFailure;

    using End = ScriptReport::End;
    // A stop before the port opened: the reading of the script ends in error.
    const auto stoppedEarly = [&](int signal) {
        ScriptReport report(name, options.port, {});
        report.BeforeFirstStep("read " + name);
        const std::string message = "ended by signal " + std::to_string(signal);
        reports.StartTap(report);
        return reports.Finish(report, End::Stopped, message, 128 + signal);
    };

    std::vector<ScriptStep> steps;
    std::vector<std::string> notes;
    try {
        steps = ParseScript(ReadScript(options.scriptFile), name, &notes);
    } catch (const UsageError& e) {
        if (StopSignal() != 0) return stoppedEarly(StopSignal());
        if (options.tap || !options.junitFile.empty()) {
            ScriptReport report(name, options.port, {});
            reports.StartTap(report);
            reports.Finish(report, End::ScriptError, e.what(), kExitUsage);
        }
        throw;
    }
    if (StopSignal() != 0) return stoppedEarly(StopSignal());
    for (const std::string& note : notes) Message("warning: " + note);
    if (std::none_of(steps.begin(), steps.end(), [](const ScriptStep& s) { return IsCheck(s); }))
        Message("warning: " + OneLine(name) +
                ": the script checks nothing (no expect, refute or forbid); its report holds "
                "one case, the run");
    ScriptReport report(name, options.port, steps);
    if (!options.junitFile.empty())
        transcript.CopyTo([&](std::string_view line) { report.Transcribed(line); });

    if (!reports.StartTap(report)) {
        // Standard output failed before the port opened: the run is over.
        report.BeforeFirstStep("print the TAP report");
        return reports.Finish(report, End::PortFailed, reports.tapError_, kExitFailure);
    }
    std::string failure;
    SessionEnd ended;
    reports.OnPort(true);
    const int status = OnPort(
        options,
        [&](const ReceivedLine& line) { transcript.Line(line.text, line.cut ? kCutNote : ""); },
        [&](PortSession& session) { RunScript(steps, name, options, session, transcript, report); },
        Ending::Finishes, &failure, &ended);

    End end = End::Finished;
    switch (ended.how) {
        case SessionEnd::How::Done:
            end = End::Finished;
            break;
        case SessionEnd::How::CheckFailed:
            end = End::CheckFailed;
            break;
        case SessionEnd::How::Failed:
            end = End::PortFailed;
            break;
        case SessionEnd::How::Stopped:
            end = End::Stopped;
            failure = "ended by signal " + std::to_string(ended.signal);
            break;
    }
    return reports.Finish(report, end, failure, status);
}

int Run(const CliOptions& options) {
    if (options.help) {
        WriteStdout(options.helpFor.empty() ? UsageText() : CommandUsageText(options.helpFor));
        return kExitDone;
    }
    if (options.version) {
        WriteStdout(VersionText());
        return kExitDone;
    }
    // TAP, or the JUnit report written to standard output, takes the
    // transcript's place there.
    // (/dev/stdout and its other names too: the file would not read as XML.)
    const bool junitOnStdout = options.mode == Mode::Script && !options.junitFile.empty() &&
                               ReportFile::NamesStandardOutput(options.junitFile);
    Transcript transcript(options.timestamps, !options.tap && !junitOnStdout);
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
            for (const std::string& note : ProbeNotes(options)) Message("warning: " + note);
            // Every reply is taken by the scan itself, as its address's or as
            // late or stray.
            return OnPort(
                options, [](const ReceivedLine&) {},
                [&](PortSession& session) {
                    const ScanSummary summary = RunScan(options, session);
                    if (const std::string faults = ScanFaults(summary, options.expect);
                        !faults.empty())
                        throw CheckFailed("brevikon-cli: " + faults);
                },
                Ending::FinishesUnlessReaderGoes);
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
