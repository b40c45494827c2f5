// SPDX-License-Identifier: GPL-3.0-or-later
// A station's JUnit report is never an earlier pass: each way a run can end
// is started over a passing report, and afterwards the file is whole (read
// by junitparser), does not say this run passed, and no temporary file is
// left beside it. And where the report goes: a link's real target, a FIFO,
// standard output, never the script itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/script/report_support.h"
#include "tests/cli/session_support.h"
#include "tests/support/run_process.h"

namespace brevikon::test {
namespace {

using namespace std::chrono_literals;

// brevikon-cli started with its standard output on `stdoutFd` (-1: closed)
// and, if given, a limit on the size of the files it writes; standard error
// goes to `errPath`.
class Started {
  public:
    Started(std::vector<std::string> args, int stdoutFd, const std::string& errPath,
            rlim_t fileLimit = RLIM_INFINITY) {
        std::vector<char*> argv{const_cast<char*>(BREVIKON_CLI_PATH)};
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(err, 2);
            const int in = ::open("/dev/null", O_RDONLY);
            ::dup2(in, 0);
            if (stdoutFd >= 0)
                ::dup2(stdoutFd, 1);
            else
                ::close(1);
            const rlimit limit{fileLimit, fileLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::execv(BREVIKON_CLI_PATH, argv.data());
            ::_exit(127);
        }
    }
    ~Started() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }
    void Signal(int signal) const { ::kill(pid_, signal); }
    // The exit status; -1 when a signal ended it, or when it hung past 20 s.
    int Wait() {
        waited_ = true;
        int status = 0;
        const auto deadline = Clock::now() + 20s;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() >= deadline) {
                ADD_FAILURE() << "brevikon-cli did not end";
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(5ms);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    bool waited_ = false;
};

// Until the file at `path` holds `text`; false after 10 s.
bool WaitForText(const std::string& path, const std::string& text) {
    const auto deadline = Clock::now() + 10s;
    while (ReadAll(path).find(text) == std::string::npos) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

constexpr std::string_view kUnfinished = "the run did not finish";

// What each case has at hand.
struct Station {
    AnsweringBoard& board;
    ReportDir& dir;
    std::string report;  // the JUnit file
    std::string script;  // the script's path
    std::vector<std::string> Args(std::vector<std::string> more = {}) const {
        std::vector<std::string> args{"--port", board.Path(), "--junit", report};
        args.insert(args.end(), more.begin(), more.end());
        args.insert(args.end(), {"script", script});
        return args;
    }
};

struct Ending {
    std::string name;
    std::string script;
    std::function<int(const Station&)> run;  // starts and ends the run; its status
    int status;                              // -1: a signal ended the program
    std::string says;                        // the report's error or failure says this
};

// Runs until the reply to the first frame is printed, then sends `signal`.
std::function<int(const Station&)> SignalOnceUnderWay(int signal) {
    return [signal](const Station& s) {
        ChildProcess child(BREVIKON_CLI_PATH, s.Args());
        EXPECT_TRUE(child.WaitForOutput("x[0D]\n== Soak\n", 10s));
        child.Signal(signal);
        return child.Wait().status;
    };
}

// With --tap, standard output as `open` makes it (-1: closed).
std::function<int(const Station&)> TapTo(std::function<int()> open) {
    return [open](const Station& s) {
        const int fd = open();
        Started cli(s.Args({"--tap"}), fd, s.dir / "err");
        if (fd >= 0) ::close(fd);
        return cli.Wait();
    };
}

TEST(CliReportEnd, NoWayARunEndsLeavesAnEarlierPass) {
    const std::string soak = "RST\nexpect OK\ntest Soak\nwait 60000\nexpect OK\n";
    const Ending endings[] = {
        {"SIGKILL, a CI time-out", soak, SignalOnceUnderWay(SIGKILL), -1, std::string(kUnfinished)},
        {"SIGQUIT, Ctrl+\\", soak, SignalOnceUnderWay(SIGQUIT), -1, std::string(kUnfinished)},
        {"SIGALRM", soak, SignalOnceUnderWay(SIGALRM), -1, std::string(kUnfinished)},
        {"SIGUSR1", soak, SignalOnceUnderWay(SIGUSR1), -1, std::string(kUnfinished)},
        {"SIGHUP, a hang-up", soak, SignalOnceUnderWay(SIGHUP), 128 + SIGHUP,
         "ended by signal 1"},
        {"SIGTERM while the script is read",
         "",
         [](const Station& s) {
             // A script that never ends: a FIFO the test holds open.
             const std::string fifo = s.dir / "endless.script";
             EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
             const int writer = ::open(fifo.c_str(), O_RDWR);
             EXPECT_EQ(::write(writer, "RST\n", 4), 4);
             Station on = s;
             on.script = fifo;
             ChildProcess child(BREVIKON_CLI_PATH, on.Args());
             // The report of the unfinished run is in place: the signals are caught.
             EXPECT_TRUE(WaitForText(s.report, std::string(kUnfinished)));
             child.Signal(SIGTERM);
             const int status = child.Wait().status;
             ::close(writer);
             ::unlink(fifo.c_str());
             return status;
         },
         128 + SIGTERM, "ended by signal 15"},
        {"SIGTERM while standard output takes nothing",
         "RST\nexpect OK\n",
         [](const Station& s) {
             // A pipe already full, that nobody reads.
             int pipe[2];
             EXPECT_EQ(::pipe(pipe), 0);
             ::fcntl(pipe[1], F_SETFL, O_NONBLOCK);
             const std::string block(4096, 'x');
             while (::write(pipe[1], block.data(), block.size()) > 0) {
             }
             ::fcntl(pipe[1], F_SETFL, 0);
             Started cli(s.Args(), pipe[1], s.dir / "err");
             ::close(pipe[1]);
             // Once it holds the port, its first line of transcript blocks.
             EXPECT_TRUE(WaitUntilHeld(s.board.Slave()));
             cli.Signal(SIGTERM);
             const int status = cli.Wait();
             ::close(pipe[0]);
             return status;
         },
         128 + SIGTERM, "ended by signal 15"},
        {"--tap with standard output closed", "RST\nexpect OK\n", TapTo([] { return -1; }), 1,
         "cannot write to standard output: Bad file descriptor"},
        {"--tap with standard output full", "RST\nexpect OK\n",
         TapTo([] { return ::open("/dev/full", O_WRONLY); }), 1,
         "cannot write to standard output: No space left on device"},
        {"--tap with standard output's reader gone", "RST\nexpect OK\n",
         TapTo([] {
             int pipe[2];
             EXPECT_EQ(::pipe(pipe), 0);
             ::close(pipe[0]);
             return pipe[1];
         }),
         1, "cannot write to standard output: Broken pipe"},
        {"the report's file system refuses the final report",
         "RST\nexpect OK\n",
         [](const Station& s) {
             // The unfinished run's report fits, the transcript's does not.
             Started cli(s.Args(), ::open("/dev/null", O_WRONLY), s.dir / "err", 4096);
             return cli.Wait();
         },
         1, std::string(kUnfinished)},
    };

    // The report of a run that passed, written before each case.
    const std::string longOk = "OK " + std::string(6000, 'x') + "\r";
    AnsweringBoard board([&](const std::string&) { return std::vector<std::string>{longOk}; });
    std::string passed;
    {
        ReportDir dir;
        ScriptFile pass("RST\nexpect OK\n");
        const ProcessRun run =
            RunCli({"--port", board.Path(), "--junit", dir / "r.xml", "script", pass.Path()});
        ASSERT_EQ(run.status, 0) << run.err;
        passed = ReadAll(dir / "r.xml");
        ASSERT_EQ(Cases(Junit(dir / "r.xml")),
                  (Facts{{"line 2: expect OK within 1000", "passed", ""}}));
    }
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        ReportDir dir;
        ScriptFile script(ending.script.empty() ? "RST\n" : ending.script);
        const Station station{board, dir, dir / "r.xml", script.Path()};
        std::ofstream(station.report, std::ios::binary) << passed;
        const int status = ending.run(station);
        EXPECT_EQ(status, ending.status) << ReadAll(dir / "err");
        const Facts facts = Junit(station.report);
        ASSERT_EQ(Of(facts, "suite").size(), 1u);
        const auto suite = Of(facts, "suite")[0];
        EXPECT_GT(std::stoi(suite[2]) + std::stoi(suite[3]), 0) << "the report says it passed";
        bool said = false;
        for (const auto& c : Of(facts, "case"))
            said = said || (c[2] != "passed" && c[4].find(ending.says) != std::string::npos);
        EXPECT_TRUE(said) << ReadAll(station.report);
        std::vector<std::string> names = dir.Names();
        std::erase(names, "err");
        EXPECT_EQ(names, std::vector<std::string>{"r.xml"}) << "no temporary file left";
    }
}

// A stop signal that comes just before the script is opened, placed there
// by a debugger: a FIFO no writer ever opens must not hold the run, which
// ends with 128 + the signal and a report that says so. (A blocking open
// started after the signal's handler had run waited for a writer for good.)
TEST(CliReportEnd, AStopJustBeforeTheScriptIsOpenedEndsTheRun) {
    constexpr const char* kGdb = "/usr/bin/gdb";
    if (::access(kGdb, X_OK) != 0) GTEST_SKIP() << "no gdb";
    const ProcessRun probe = RunProcess(kGdb, {"-q", "-batch", "-ex", "run", "--args", "/bin/true"});
    if (probe.out.find("exited normally") == std::string::npos)
        GTEST_SKIP() << "gdb cannot run a program here: " << probe.out << probe.err;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        ReportDir dir;
        const std::string fifo = dir / "nobody-writes.script";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const std::string name = ::sigabbrev_np(signal);
        // Stopped where the script is read, the program gets the signal and
        // goes on; the debugger leaves the signals to it. (The leak checker
        // of a sanitizer build cannot run under a debugger.)
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string asanOptions =
            (asan && *asan ? std::string(asan) + ":" : std::string()) + "detect_leaks=0";
        const ProcessRun run = RunProcess(
            kGdb, {"-q", "-batch", "-ex", "set pagination off", "-ex",
                    "set environment ASAN_OPTIONS=" + asanOptions, "-ex",
                    "handle SIG" + name + " nostop noprint pass", "-ex",
                    "break 'brevikon::cli::(anonymous namespace)::ReadScript'", "-ex", "run",
                    "-ex", "signal SIG" + name, "-ex", "delete", "-ex", "continue", "--args",
                    BREVIKON_CLI_PATH, "--port", "/dev/null", "--junit", dir / "r.xml",
                    "script", fifo});
        ASSERT_NE(run.out.find("Breakpoint 1, "), std::string::npos) << run.out << run.err;
        // gdb gives the status in octal.
        const std::string exited = "exited with code ";
        const std::size_t at = run.out.find(exited);
        ASSERT_NE(at, std::string::npos) << run.out << run.err;
        EXPECT_EQ(std::stoi(run.out.substr(at + exited.size(), 4), nullptr, 8), 128 + signal);
        const Facts facts = Junit(dir / "r.xml");
        ASSERT_EQ(Of(facts, "case").size(), 1u);
        EXPECT_EQ(Of(facts, "case")[0][4], "ended by signal " + std::to_string(signal));
    }
}

// The temporary files a killed run left beside its report are removed by
// the next run; one a running program still writes (locked) is not, nor
// what only looks like one.
TEST(CliReportEnd, ALaterRunRemovesWhatAKilledRunLeft) {
    AnsweringBoard board(AnswerOk);
    ReportDir dir;
    for (const char* name : {"r.xml.tmpAb12Cd", "r.xml.tmpZZZZZZ", "r.xml.tmpLocked",
                             "r.xml.tmp1234567", "other.xml.tmpAb12Cd"})
        std::ofstream(dir / name) << "<?xml";
    const int held = ::open((dir / "r.xml.tmpLocked").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    ScriptFile script("RST\nexpect OK\n");
    const ProcessRun run =
        RunCli({"--port", board.Path(), "--junit", dir / "r.xml", "script", script.Path()});
    ::close(held);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"other.xml.tmpAb12Cd", "r.xml",
                                                     "r.xml.tmp1234567", "r.xml.tmpLocked"}));
}

TEST(CliReportTarget, ALinkIsFollowedAndStaysALink) {
    AnsweringBoard board(AnswerOk);
    ReportDir dir;
    std::filesystem::create_directory(dir / "reports");
    std::ofstream(dir / "reports/station.xml") << "an older report";
    std::filesystem::create_symlink("reports/station.xml", dir / "link.xml");
    // A link to a report not there yet makes it there.
    std::filesystem::create_symlink("reports/new.xml", dir / "dangling.xml");
    ScriptFile script("RST\nexpect OK\n");
    for (const char* link : {"link.xml", "dangling.xml"}) {
        SCOPED_TRACE(link);
        const ProcessRun run =
            RunCli({"--port", board.Path(), "--junit", dir / link, "script", script.Path()});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(std::filesystem::is_symlink(dir / link));
    }
    EXPECT_EQ(std::filesystem::read_symlink(dir / "link.xml"), "reports/station.xml");
    for (const char* real : {"reports/station.xml", "reports/new.xml"})
        EXPECT_EQ(Cases(Junit(dir / real)), (Facts{{"line 2: expect OK within 1000", "passed", ""}}))
            << real;
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"dangling.xml", "link.xml", "reports"}));
    std::vector<std::string> inReports;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "reports"))
        inReports.push_back(entry.path().filename().string());
    std::sort(inReports.begin(), inReports.end());
    EXPECT_EQ(inReports, (std::vector<std::string>{"new.xml", "station.xml"}));
}

// A FIFO, and standard output ("-", which then holds the report instead of
// the transcript), are written straight.
TEST(CliReportTarget, AStreamIsWrittenStraight) {
    AnsweringBoard board(AnswerOk);
    ReportDir dir;
    ScriptFile script("RST\nexpect OK\n");
    const std::string fifo = dir / "report.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string read;
    std::thread reader([&] { read = ReadAll(fifo); });
    const ProcessRun run =
        RunCli({"--port", board.Path(), "--junit", fifo, "script", script.Path()});
    reader.join();
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat after {};
    ASSERT_EQ(::lstat(fifo.c_str(), &after), 0);
    EXPECT_TRUE(S_ISFIFO(after.st_mode)) << "never renamed over";
    std::ofstream(dir / "from-fifo.xml") << read;
    EXPECT_EQ(Cases(Junit(dir / "from-fifo.xml")),
              (Facts{{"line 2: expect OK within 1000", "passed", ""}}));

    const ProcessRun dash =
        RunCli({"--port", board.Path(), "--junit", "-", "script", script.Path()});
    EXPECT_EQ(dash.status, 0) << dash.err;
    EXPECT_TRUE(dash.out.starts_with("<?xml")) << dash.out;
    std::ofstream(dir / "from-stdout.xml") << dash.out;
    EXPECT_EQ(Cases(Junit(dir / "from-stdout.xml")),
              (Facts{{"line 2: expect OK within 1000", "passed", ""}}));
    const ProcessRun both =
        RunCli({"--port", board.Path(), "--junit", "-", "--tap", "script", script.Path()});
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(board.Frames().size(), 2u);

    // The other names of standard output are "-" too: the report alone
    // there, no transcript before it, and no TAP beside it.
    std::filesystem::create_symlink("/proc/self/fd/1", dir / "out-link");
    std::filesystem::create_symlink(dir / "out-link", dir / "out-link-link");
    for (const std::string& name :
         {std::string("/dev/stdout"), std::string("/proc/self/fd/1"), dir / "out-link-link"}) {
        SCOPED_TRACE(name);
        const ProcessRun named =
            RunCli({"--port", board.Path(), "--junit", name, "script", script.Path()});
        EXPECT_EQ(named.status, 0) << named.err;
        EXPECT_TRUE(named.out.starts_with("<?xml")) << named.out;
        std::ofstream(dir / "from-name.xml", std::ios::trunc) << named.out;
        EXPECT_EQ(Cases(Junit(dir / "from-name.xml")),
                  (Facts{{"line 2: expect OK within 1000", "passed", ""}}));
        const ProcessRun tap = RunCli(
            {"--port", board.Path(), "--junit", name, "--tap", "script", script.Path()});
        EXPECT_EQ(tap.status, 2);
        EXPECT_EQ(tap.err, "brevikon-cli: --tap and --junit " + name +
                               " would both write standard output\n");
    }
    EXPECT_EQ(board.Frames().size(), 5u);
}

// A stream that takes nothing (a FIFO whose reader never reads) does not
// hold the run past a stop signal: the run ends with 128 + the signal.
TEST(CliReportTarget, AStopEndsAReportNobodyReads) {
    AnsweringBoard board(AnswerOk);
    ReportDir dir;
    std::string text;
    for (int i = 0; i < 40; ++i) text += "RST\nexpect OK\n";
    ScriptFile script(text);
    const std::string fifo = dir / "report.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader opens it and never reads; its buffer is made small, so the
    // report fills it.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int capacity = ::fcntl(reader, F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    const int null = ::open("/dev/null", O_WRONLY);
    {
        Started run({"--port", board.Path(), "--junit", fifo, "script", script.Path()}, null,
                    dir / "err.txt");
        // The fact: the FIFO is full.
        for (int queued = 0; queued < capacity;) {
            ASSERT_EQ(::ioctl(reader, FIONREAD, &queued), 0);
            if (queued < capacity) std::this_thread::sleep_for(10ms);
        }
        run.Signal(SIGTERM);
        EXPECT_EQ(run.Wait(), 128 + SIGTERM) << ReadAll(dir / "err.txt");
    }
    ::close(reader);

    // A stop that came before the report is opened: a FIFO nobody ever
    // opens does not hold the run either.
    const std::string unread = dir / "unread.fifo";
    ASSERT_EQ(::mkfifo(unread.c_str(), 0600), 0);
    ScriptFile waiting("RST\nexpect OK\nwait 60000\n");
    const std::size_t sent = board.Frames().size();
    Started run({"--port", board.Path(), "--junit", unread, "script", waiting.Path()}, null,
                dir / "err.txt");
    // The fact: its frame came, so the run is under way.
    while (board.Frames().size() == sent) std::this_thread::sleep_for(10ms);
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 128 + SIGTERM) << ReadAll(dir / "err.txt");
    ::close(null);
}

// The script itself, named or through a link, is refused before anything
// is sent, and stays as it was; so is the port.
TEST(CliReportTarget, TheScriptItselfIsRefused) {
    AnsweringBoard board(AnswerOk);
    ReportDir dir;
    const std::string text = "RST\nexpect OK\n";
    std::ofstream(dir / "station.script") << text;
    std::filesystem::create_symlink("station.script", dir / "link.xml");
    for (const char* target : {"station.script", "link.xml"}) {
        SCOPED_TRACE(target);
        const ProcessRun run = RunCli(
            {"--port", board.Path(), "--junit", dir / target, "script", dir / "station.script"});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "brevikon-cli: --junit " + (dir / target) +
                               " is the script itself; its report would overwrite it\n");
        EXPECT_EQ(ReadAll(dir / "station.script"), text);
    }
    // Nor is the port: the report would go on the line.
    const ProcessRun port = RunCli(
        {"--port", board.Path(), "--junit", board.Path(), "script", dir / "station.script"});
    EXPECT_EQ(port.status, 2);
    EXPECT_EQ(port.err, "brevikon-cli: --junit " + board.Path() +
                            " is the port; the report would go on the line\n");
    EXPECT_TRUE(board.Frames().empty());
}

// --junit /dev/stdout as root: the report goes to standard output and
// /dev/stdout stays the system's link. Run in a mount namespace of its own
// with a /dev of its own, so the machine's /dev is never at stake.
TEST(CliReportTarget, DevStdoutIsWrittenNeverReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    const ProcessRun probe = RunProcess("/usr/bin/unshare", {"-m", "/bin/true"});
    if (probe.status != 0) GTEST_SKIP() << "no mount namespace here: " << probe.err;
    AnsweringBoard board(AnswerOk);
    ReportDir dir;
    ScriptFile script("RST\nexpect OK\n");
    std::filesystem::create_directory(dir / "old");
    const std::string setUp =
        "set -e\n"
        "mount --make-rprivate /\n"
        "mount --rbind /dev \"$1/old\"\n"
        "mount -t tmpfs tmpfs /dev\n"
        "mkdir /dev/pts\n"
        "mount --rbind \"$1/old/pts\" /dev/pts\n"
        "touch /dev/null\n"
        "mount --bind \"$1/old/null\" /dev/null\n"
        "ln -s /proc/self/fd/1 /dev/stdout\n"
        "set +e\n"
        "\"$2\" --port \"$3\" --junit /dev/stdout script \"$4\" > \"$1/out\"\n"
        "echo \"status $?\"\n"
        "test -L /dev/stdout && echo 'still a link'\n"
        "ls -A /dev\n";
    const ProcessRun run =
        RunProcess("/usr/bin/unshare", {"-m", "/bin/sh", "-c", setUp, "sh", dir.Path(),
                                        BREVIKON_CLI_PATH, board.Path(), script.Path()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "status 0\nstill a link\nnull\npts\nstdout\n") << run.err;
    const std::string out = ReadAll(dir / "out");
    const std::size_t xml = out.find("<?xml");
    ASSERT_NE(xml, std::string::npos) << out;
    // Standard output holds the report alone, as with "-": the transcript
    // before it would make it no XML.
    EXPECT_EQ(out.substr(0, xml), "");
    std::ofstream(dir / "report.xml") << out.substr(xml);
    EXPECT_EQ(Cases(Junit(dir / "report.xml")),
              (Facts{{"line 2: expect OK within 1000", "passed", ""}}));
}

}  // namespace
}  // namespace brevikon::test
