// SPDX-License-Identifier: GPL-3.0-or-later
// scan on lines that make a map go wrong: boards that answer late, two
// boards at one address, a line that echoes what is sent, a scan stopped
// and continued, a hang-up after a reply, a reader that goes away. The line
// is a pseudo-terminal whose other end answers each probe as the test says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/session_support.h"

extern char** environ;

namespace brevikon::test {
namespace {

using namespace std::chrono_literals;

// What a board sends, `after` the probe was read; kHangUp hangs the line up.
// Or what the test does then, given the descriptor of the scan's end.
struct Piece {
    std::chrono::milliseconds after;
    std::string bytes;
    std::function<void(int slave)> action = {};
};

// The boards' end of the line. Each probe read is handed to `answer` with
// its address and how many probes that address had before; the pieces it
// gives are sent at their times, while later probes are read and answered
// meanwhile. With `echo` the line gives back every probe, `echoLate` after
// it was read, as RS-485 that hears itself does (some converters late).
class Responder {
  public:
    using Answer = std::function<std::vector<Piece>(int address, int nth)>;

    explicit Responder(Answer answer, bool echo = false,
                       std::chrono::milliseconds echoLate = 0ms)
        : answer_(std::move(answer)), echo_(echo), echoLate_(echoLate) {
        thread_ = std::thread([this] { Run(); });
    }
    ~Responder() {
        stop_ = true;
        thread_.join();
    }
    const std::string& Path() const { return line_.Path(); }
    std::vector<int> Probed() {
        std::lock_guard lock(mutex_);
        return probed_;
    }
    // Whether every reply went out before a probe that came after it: the
    // scan then heard it (it takes what waits before and after each probe).
    // A reply later than the scan's last probe may come after its end.
    bool EveryReplyBeforeALaterProbe() {
        std::lock_guard lock(mutex_);
        return lastReply_ <= lastProbe_;
    }

  private:
    struct Due {
        Clock::time_point at;
        std::size_t order;
        std::string bytes;
        std::function<void(int slave)> action;
    };

    void Run() {
        std::string pending;
        std::vector<Due> due;
        std::map<int, int> seen;
        std::size_t order = 0;
        while (!stop_) {
            auto wait = 20ms;
            for (const Due& d : due)
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                                          std::max(d.at - Clock::now(), Clock::duration::zero())));
            pollfd p{line_.Master(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(wait.count()));
            char buf[512];
            for (ssize_t n; (n = ::read(line_.Master(), buf, sizeof buf)) > 0;)
                pending.append(buf, static_cast<std::size_t>(n));
            for (std::size_t cr; (cr = pending.find('\r')) != std::string::npos;) {
                const std::string frame = pending.substr(0, cr + 1);
                pending.erase(0, cr + 1);
                // Only probes: a terminal that echoes again once the scan
                // has closed it gives back what was sent to it.
                if (frame.size() < 3 || frame[0] != ':' || !std::isxdigit(static_cast<unsigned char>(frame[1])))
                    continue;
                if (echo_ && echoLate_ == 0ms) line_.Send(frame);
                if (echo_ && echoLate_ > 0ms) due.push_back({Clock::now() + echoLate_, order++, frame, {}});
                const int address =
                    static_cast<int>(std::stoul(frame.substr(1, frame.find('r') - 1), nullptr, 16));
                const int nth = seen[address]++;
                {
                    std::lock_guard lock(mutex_);
                    probed_.push_back(address);
                    lastProbe_ = Clock::now();
                }
                const Clock::time_point read = Clock::now();
                for (Piece& piece : answer_(address, nth))
                    due.push_back({read + piece.after, order++, std::move(piece.bytes),
                                   std::move(piece.action)});
            }
            std::sort(due.begin(), due.end(), [](const Due& a, const Due& b) {
                return a.at != b.at ? a.at < b.at : a.order < b.order;
            });
            while (!due.empty() && due.front().at <= Clock::now()) {
                if (due.front().action) {
                    due.front().action(line_.Slave());
                } else if (due.front().bytes == kHangUp) {
                    // After the scan has taken in what was sent: a hang-up
                    // discards what the line still holds.
                    int waiting = 0;
                    for (const auto deadline = Clock::now() + 10s;
                         Clock::now() < deadline &&
                         (::ioctl(line_.Slave(), FIONREAD, &waiting) != 0 || waiting > 0);)
                        std::this_thread::sleep_for(1ms);
                    line_.HangUp();
                    return;
                } else {
                    line_.Send(due.front().bytes);
                    std::lock_guard lock(mutex_);
                    lastReply_ = Clock::now();
                }
                due.erase(due.begin());
            }
        }
    }

    PtyBoard line_;
    Answer answer_;
    bool echo_;
    std::chrono::milliseconds echoLate_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<int> probed_;
    Clock::time_point lastProbe_{}, lastReply_{};
    std::thread thread_;
};

// Boards at `addresses` that answer OK `late` after each probe.
Responder::Answer Boards(std::set<int> addresses, std::chrono::milliseconds late = 0ms) {
    return [=](int address, int) -> std::vector<Piece> {
        if (!addresses.contains(address)) return {};
        return {{late, "OK\r"}};
    };
}

// Boards each with its own lag: `lags` maps an address to it.
Responder::Answer LateBoards(std::map<int, std::chrono::milliseconds> lags) {
    return [=](int address, int) -> std::vector<Piece> {
        const auto board = lags.find(address);
        if (board == lags.end()) return {};
        return {{board->second, "OK\r"}};
    };
}

// Two boards at `address`, the second `apart` after the first.
Responder::Answer TwoBoards(int address, std::chrono::milliseconds apart) {
    return [=](int a, int) -> std::vector<Piece> {
        if (a != address) return {};
        return {{0ms, "OK\r"}, {apart, "OK\r"}};
    };
}

// Whether a line of the scan says a board is at its address: an address,
// replies, and no remark after them.
bool ClaimsABoard(const std::string& line) {
    return !line.starts_with("scan ") && !line.starts_with("-- ") &&
           line.find("  (") == std::string::npos;
}

// The map's promise: a line that claims a board names one that is there,
// and status 0 means the lines are exactly the boards, each with its OK
// (when every reply was on the line before the scan's end: `heard`).
void ExpectATrueMap(const ProcessRun& run, const std::set<int>& boards, bool heard = true) {
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_FALSE(lines.empty()) << run.err;
    std::vector<std::string> claims, expected;
    for (const std::string& line : lines)
        if (ClaimsABoard(line)) claims.push_back(line);
    for (const std::string& line : claims)
        EXPECT_TRUE(boards.contains(std::stoi(line.substr(0, 2), nullptr, 16))) << run.out;
    if (run.status == 0 && heard) {
        for (int a : boards) expected.push_back((a < 16 ? "0" : "") + [&] {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%X", a);
            return std::string(hex);
        }() + " OK[0D]");
        EXPECT_EQ(claims, expected) << run.out;
        EXPECT_EQ(lines.size(), boards.size() + 1) << run.out;
        EXPECT_EQ(run.err, "");
    } else if (run.status != 0) {
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_TRUE(run.err.starts_with("brevikon-cli: scan: ")) << run.err;
    }
    EXPECT_TRUE(lines.back().starts_with("scan ")) << run.out;
}

struct LineCase {
    std::string name;
    std::vector<std::string> options;
    Responder::Answer answer;
    bool echo;
    std::set<int> boards;  // where boards are
    // -1: 0 or 3, as the machine's speed has it (a scan held up past its
    // wait at both probes of an address gets a late reply twice, in time)
    int status;
    std::string mark;  // unless the status is 0, a line with this remark is there
    std::chrono::milliseconds echoLate = 0ms;  // with `echo`: how late the line gives a probe back
};

// Scans the line of each case and holds it to its promise.
void ExpectTrueMaps(const std::vector<LineCase>& cases) {
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        Responder line(c.answer, c.echo, c.echoLate);
        std::vector<std::string> args{"--port", line.Path()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("scan");
        const ProcessRun run = RunCli(args);
        // A row of fixed status has a wait that no busy machine outlasts.
        ExpectATrueMap(run, c.boards, c.status >= 0 || line.EveryReplyBeforeALaterProbe());
        if (c.status >= 0) {
            EXPECT_EQ(run.status, c.status) << run.out << run.err;
        }
        if (!c.mark.empty() && run.status != 0) {
            EXPECT_NE(run.out.find(c.mark), std::string::npos) << run.out;
        }
        if (run.out.find("(late or stray") != std::string::npos) {
            EXPECT_NE(run.err.find("try a longer --within"), std::string::npos) << run.err;
        }
    }
}

// A reply is counted for the probe that caused it or for none: whatever
// the timing, no address gets a board that is not there with status 0.
TEST(CliScanLine, EveryReplyCountsForItsOwnProbeOrForNone) {
    const std::vector<std::string> to12{"--to", "12"};
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), to12.begin(), to12.end());
        return more;
    };
    const std::vector<std::string> to30{"--to", "30"};
    const std::vector<std::string> fast60{"--to", "60", "--baud", "115200"};
    ExpectTrueMaps({
        // The wait at 9600 bit/s is 70 ms: a board 50 ms late is in time.
        {"50 ms late at 9600", with({}), Boards({5}, 50ms), false, {5}, -1, ""},
        {"100 ms late at 9600", with({}), Boards({5}, 100ms), false, {5}, -1, "(late or stray"},
        // The scans of late boards go on well past the replies, so that they
        // come while it listens however busy the machine is: a reply that
        // comes after a scan has ended is heard by nobody.
        {"300 ms late at 9600", to30, Boards({5}, 300ms), false, {5}, 3, "(late or stray"},
        {"50 ms late at 115200", fast60, Boards({5}, 50ms), false, {5}, -1,
         "(late or stray"},
        // Past the last address one more wait hears a late reply (later
        // than the wait, within twice it).
        {"late at the last address", {"--from", "4", "--to", "5", "--within", "1000"},
         Boards({5}, 1500ms), false, {5}, 3, "-- OK[0D]  (late or stray: after the wait at 05)"},
        {"100 ms late at 115200", fast60, Boards({5}, 100ms), false, {5}, 3,
         "(late or stray"},
        {"300 ms late at 115200", fast60, Boards({2, 40}, 300ms), false,
         {2, 40}, 3, "(late or stray"},
        {"every board late, at --within 1", {"--to", "200", "--within", "1"},
         Boards({1, 2, 5, 6, 7, 8}, 5ms),
         false, {1, 2, 5, 6, 7, 8}, -1, ""},
        // A longer --within lets a slow board in.
        {"300 ms late within 600", with({"--within", "600", "--to", "6"}), Boards({5}, 300ms),
         false, {5}, -1, ""},
        // Both in the wait at 05 however busy the machine.
        {"two boards 2 ms apart", {"--from", "4", "--to", "6", "--within", "1000"},
         TwoBoards(5, 2ms), false, {5}, 3, "(collision"},
        {"two boards 20 ms apart", {"--from", "4", "--to", "6", "--within", "1000"},
         TwoBoards(5, 20ms), false, {5}, 3, "(collision"},
        {"an echoing line and a late board", with({}), Boards({4}, 100ms), true, {4}, -1,
         "(late or stray"},
        // Bytes without an end well after a board's second answer (past its
        // wait, however busy the machine): the board stays confirmed, the
        // noise is no address's board.
        {"noise after a board",
         {"--to", "9", "--within", "1000"},
         [](int address, int nth) -> std::vector<Piece> {
             if (address != 3) return {};
             if (nth == 0) return {{0ms, "OK\r"}};
             return {{0ms, "OK\r"}, {2500ms, "\x01?"}};
         },
         false, {3}, 3, "[01]?  (late or stray"},
        // Each board late its own way around the wait of 20 ms, the scan
        // going on well past the replies.
        {"lags that vary per board", with({"--within", "20", "--to", "60"}),
         LateBoards({{3, 0ms}, {4, 30ms}, {5, 60ms}, {6, 0ms}, {9, 40ms}, {10, 20ms}}), false,
         {3, 4, 5, 6, 9, 10}, -1, ""},
        {"a board that answers again 30 ms later",
         with({"--within", "20", "--to", "60"}),
         [](int address, int) -> std::vector<Piece> {
             if (address != 5 && address != 6) return {};
             return {{0ms, "OK\r"}, {30ms, "OK\r"}};
         },
         false, {5, 6}, -1, ""},
        {"an echoing line and boards 30 ms late", with({"--within", "20", "--to", "60"}),
         Boards({4, 5, 6, 7}, 30ms), true, {4, 5, 6, 7}, -1, ""},
    });
}

// A line that gives back what is sent: the echo of a probe is no reply,
// also when it comes back after later probes, in the wait at a board or
// at an address where none is. The boards answer at once, and the wait is
// one no busy machine outlasts: only the echo can make the map go wrong.
TEST(CliScanLine, AnEchoIsNoReply) {
    const std::vector<std::string> within{"--from", "1", "--to", "6", "--within", "1000"};
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), within.begin(), within.end());
        return more;
    };
    ExpectTrueMaps({
        {"at once", with({}), Boards({2, 5}), true, {2, 5}, 0, ""},
        {"at once, at 115200", with({"--baud", "115200"}), Boards({2, 5}), true, {2, 5}, 0, ""},
        {"after the next two probes", with({}), Boards({2, 5}), true, {2, 5}, 0, "", 2500ms},
    });
}

// Boards that all answer the same time late shift their replies onto the
// probes that follow, first and second alike: a run of them can hand a
// reply to each probe of an address where no board is. Whatever the lag
// around the wait (`wait`, as `options` make it), adjacent boards or
// sparse, no board is named where there is none.
void ExpectAConstantLagToPassForNoBoard(const std::vector<std::string>& options,
                                        std::chrono::milliseconds wait) {
    const std::set<int> adjacent{4, 5, 6, 7}, sparse{2, 6, 9, 13};
    std::vector<LineCase> cases;
    for (const int tenths : {10, 15, 20, 30})
        for (const auto& [layout, boards] : {std::pair{"adjacent", adjacent}, {"sparse", sparse}}) {
            // The scan goes on well past the replies, however busy the machine.
            std::vector<std::string> args{"--to", "40"};
            args.insert(args.end(), options.begin(), options.end());
            cases.push_back({std::string(layout) + " boards " + std::to_string(tenths / 10) + "." +
                                 std::to_string(tenths % 10) + " waits late",
                             args, Boards(boards, wait * tenths / 10), false, boards, -1, ""});
        }
    ExpectTrueMaps(cases);
}

// The wait at 9600 bit/s is about 70 ms, at 115200 about 28 ms.
TEST(CliScanLine, AConstantLagPassesForNoBoardAt9600) {
    ExpectAConstantLagToPassForNoBoard({}, 70ms);
}
TEST(CliScanLine, AConstantLagPassesForNoBoardAt115200) {
    ExpectAConstantLagToPassForNoBoard({"--baud", "115200"}, 28ms);
}
TEST(CliScanLine, AConstantLagPassesForNoBoardWithin20) {
    ExpectAConstantLagToPassForNoBoard({"--within", "20"}, 20ms);
}

// A board found is probed once more; what it says the second time decides.
TEST(CliScanLine, SaysWhatEachAddressIs) {
    const struct {
        std::string name;
        Responder::Answer answer;
        std::vector<std::string> lines;
        std::string summary;
    } cases[] = {
        {"a board that answers only once",
         [](int address, int nth) -> std::vector<Piece> {
             if (address == 3 && nth == 0) return {{0ms, "OK\r"}};
             return {};
         },
         {"03 OK[0D]  (late or stray: not repeated)"},
         "5 addresses tried, 1 answered, 0 boards confirmed, 0 unexpected, 0 collisions, 1 late "
         "or stray, "},
        {"another reply the second time",
         [](int address, int nth) -> std::vector<Piece> {
             if (address == 3) return {{0ms, nth == 0 ? "OK\r" : "ERR\r"}};
             return {};
         },
         {"03 OK[0D]  (collision; probed again: ERR[0D])"},
         "5 addresses tried, 1 answered, 0 boards confirmed, 0 unexpected, 1 collision, 0 late "
         "or stray, "},
        {"a hundred replies",
         [](int address, int) -> std::vector<Piece> {
             if (address == 3) return {{0ms, [] {
                                            std::string many;
                                            for (int i = 0; i < 100; ++i) many += "OK\r";
                                            return many;
                                        }()}};
             return {};
         },
         {"03 " + [] {
             std::string shown;
             for (int i = 0; i < 64; ++i) shown += (i ? "  " : "") + std::string("OK[0D]");
             return shown;
         }() + "  (36 more replies)  (collision)"},
         "5 addresses tried, 1 answered, 0 boards confirmed, 0 unexpected, 1 collision, 0 late "
         "or stray, "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Responder line(c.answer);
        const ProcessRun run =
            RunCli({"--port", line.Path(), "--to", "4", "--within", "300", "scan"});
        EXPECT_EQ(run.status, 3) << run.err;
        std::vector<std::string> lines = Lines(run.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().starts_with("scan 00 to 04: " + c.summary)) << lines.back();
        lines.pop_back();
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(line.Probed(), (std::vector<int>{0, 1, 2, 3, 3, 4}));
    }
}

// Bytes that never stop after a board's reply: no second probe could be
// told from them, so nothing is confirmed, the board or the noise.
TEST(CliScanLine, ALineThatIsNeverQuietConfirmsNothing) {
    Responder line([](int address, int nth) -> std::vector<Piece> {
        if (address != 3 || nth != 0) return {};
        std::vector<Piece> pieces{{0ms, "OK\r"}};
        // From after the address's wait (however busy the machine, the OK
        // is its own) to well past four times the quiet time asked for.
        for (auto at = 1000ms; at < 9000ms; at += 10ms) pieces.push_back({at, "x"});
        return pieces;
    });
    const ProcessRun run =
        RunCli({"--port", line.Path(), "--to", "5", "--within", "500", "scan"});
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    for (const std::string& l : lines) {
        EXPECT_FALSE(ClaimsABoard(l)) << run.out;
        EXPECT_EQ(l.find("(unexpected)"), std::string::npos) << run.out;
    }
    const auto board = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.starts_with("03 OK[0D]"); });
    ASSERT_NE(board, lines.end()) << run.out;
    EXPECT_TRUE(board->ends_with("  (not confirmed: the line was never quiet)")) << run.out;
    EXPECT_NE(run.err.find("not confirmed (the line was never quiet"), std::string::npos)
        << run.err;
}

// A reply followed by a hang-up is on record, in the lines and the
// summary, and the summary says the port failed: hung up within the
// address's wait, or while the line settles before the second probe.
TEST(CliScanLine, AHangUpAfterAReplyCountsIt) {
    const struct {
        std::string within;
        std::chrono::milliseconds hangUp;  // after the reply
    } whens[] = {{"1000", 20ms}, {"1000", 2000ms}};
    for (const auto& when : whens) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(std::to_string(when.hangUp.count()) + (json ? " ms json" : " ms text"));
            Responder line([&](int address, int) -> std::vector<Piece> {
                if (address == 1) return {{0ms, "OK\r"}};
                if (address == 3) return {{0ms, "OK\r"}, {when.hangUp, kHangUp}};
                return {};
            });
            std::vector<std::string> args{"--port", line.Path(), "--from", "1",
                                          "--to",   "9",         "--within", when.within};
            if (json) args.push_back("--json");
            args.push_back("scan");
            const ProcessRun run = RunCli(args);
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find("the port hung up"), std::string::npos) << run.err;
            const std::vector<std::string> lines = Lines(run.out);
            ASSERT_EQ(lines.size(), 3u) << run.out;
            if (json) {
                EXPECT_EQ(lines[0], R"({"addr": 1, "status": "board", "replies": ["OK[0D]"], )"
                                    R"("expected": true})");
                EXPECT_EQ(lines[1], R"({"addr": 3, "status": "not confirmed", )"
                                    R"("replies": ["OK[0D]"], "why": "the port failed", )"
                                    R"("expected": false})");
                EXPECT_TRUE(lines[2].starts_with(
                    R"({"from": 1, "to": 9, "tried": 3, "answered": 2, "confirmed": 1, )"
                    R"("unexpected": 0, "collisions": 0, "late_or_stray": 0, "ms": )"))
                    << lines[2];
                EXPECT_TRUE(lines[2].ends_with(R"("interrupted": false, "port_failed": true})"));
            } else {
                EXPECT_EQ(lines[0], "01 OK[0D]");
                EXPECT_EQ(lines[1], "03 OK[0D]  (not confirmed: the port failed)");
                EXPECT_TRUE(lines[2].starts_with("scan 01 to 09: 3 addresses tried, 2 answered, "
                                                 "1 board confirmed, 0 unexpected, 0 collisions, "
                                                 "0 late or stray, "))
                    << lines[2];
                EXPECT_TRUE(lines[2].ends_with(" s (port failed)")) << lines[2];
            }
        }
    }
}

// The process state of `pid` as /proc shows it: 'T' while stopped.
char ProcessState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = all.rfind(')');
    return close == std::string::npos || close + 2 >= all.size() ? '?' : all[close + 2];
}

// Stopped (kill -STOP, a paused machine) while a board answers, the scan
// finds the reply waiting when it goes on: it is the address's own, and
// what waits before the next probe is no other address's. Stopped while
// the line settles before an address's second probe, it settles on.
TEST(CliScanLine, AStoppedAndContinuedScanGivesNothingToTheWrongAddress) {
    std::atomic<pid_t> scanPid{0};
    std::atomic<bool> stoppedSettling{false};
    const std::set<int> boards{2, 5, 8};
    // Stopped as the probe is read: at a board's first probe, at another's
    // second, and at an address where no board is.
    const auto stopsAt = [](int address, int nth) {
        return (address == 2 && nth == 0) || (address == 5 && nth == 1) || address == 6;
    };
    Responder line([&](int address, int nth) -> std::vector<Piece> {
        std::vector<Piece> pieces;
        const bool board = boards.contains(address);
        if (stopsAt(address, nth)) {
            for (const auto deadline = Clock::now() + 10s; scanPid == 0 && Clock::now() < deadline;)
                std::this_thread::sleep_for(1ms);
            ::kill(scanPid, SIGSTOP);
            for (const auto deadline = Clock::now() + 10s;
                 ProcessState(scanPid) != 'T' && Clock::now() < deadline;)
                std::this_thread::sleep_for(1ms);
            if (board) pieces.push_back({0ms, "OK\r"});
            // Continued once the reply waits at the scan's end, after a stop
            // longer than the wait at an address (1000 ms).
            pieces.push_back({1500ms, "", [&, board](int slave) {
                                  int waiting = 0;
                                  for (const auto deadline = Clock::now() + 10s;
                                       board && Clock::now() < deadline &&
                                       (::ioctl(slave, FIONREAD, &waiting) != 0 || waiting < 3);)
                                      std::this_thread::sleep_for(1ms);
                                  ::kill(scanPid, SIGCONT);
                              }});
        } else if (address == 8 && nth == 0) {
            // Stopped while the line settles before the second probe (from
            // 1000 ms after the probe for four times that), as Ctrl+Z stops
            // it (SIGSTOP, which no process group can miss), and continued
            // after longer than the line must be quiet.
            pieces.push_back({0ms, "OK\r"});
            pieces.push_back({1700ms, "", [&](int) {
                                  ::kill(scanPid, SIGSTOP);
                                  for (const auto deadline = Clock::now() + 10s;
                                       ProcessState(scanPid) != 'T' && Clock::now() < deadline;)
                                      std::this_thread::sleep_for(1ms);
                                  stoppedSettling = ProcessState(scanPid) == 'T';
                              }});
            pieces.push_back({6200ms, "", [&](int) { ::kill(scanPid, SIGCONT); }});
        } else if (board) {
            pieces.push_back({0ms, "OK\r"});
        }
        return pieces;
    });
    // A wait no busy machine outlasts: a board's reply is late only when
    // the scan is stopped.
    ChildProcess scan(BREVIKON_CLI_PATH,
                      {"--port", line.Path(), "--to", "9", "--within", "1000", "scan"});
    scanPid = scan.Pid();
    const ProcessRun run = scan.Wait();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, run.out.find("scan ")), "02 OK[0D]\n05 OK[0D]\n08 OK[0D]\n");
    ExpectATrueMap(run, boards);
    EXPECT_EQ(line.Probed(), (std::vector<int>{0, 1, 2, 2, 3, 4, 5, 5, 6, 7, 8, 8, 9}));
    EXPECT_TRUE(stoppedSettling);
}

// A reader that goes away ends the scan at once and quietly, with status
// 0, as it ends monitor: no more probes go out. It goes when it has what it
// wants (scan | head -1), or while the scan waits at an address that
// answered, long before its second probe (a long --within, then the quiet
// time before the second probe).
TEST(CliScanLine, AReaderThatGoesAwayEndsItQuietly) {
    const struct {
        std::string name;
        std::vector<std::string> options;
        int goesAt;  // the address at whose first probe it goes; -1: after the first line
    } cases[] = {
        {"after the first line", {}, -1},
        {"while the scan waits at a board", {"--within", "1000"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        std::atomic<bool> gone{false};
        Responder line([&](int address, int nth) -> std::vector<Piece> {
            if (address == c.goesAt && nth == 0 && !gone.exchange(true)) ::close(out[0]);
            if (address == 1 || address == 3) return {{0ms, "OK\r"}};
            return {};
        });
        std::FILE* err = std::tmpfile();
        ASSERT_NE(err, nullptr);
        std::vector<std::string> args{BREVIKON_CLI_PATH, "--port", line.Path()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("scan");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fileno(err), 2);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::size_t probedThen = 0;
        if (c.goesAt < 0) {
            // The first line, then the reader goes.
            std::string first;
            for (char ch = 0; ch != '\n' && ::read(out[0], &ch, 1) == 1;) first += ch;
            probedThen = line.Probed().size();
            gone = true;
            ::close(out[0]);
            EXPECT_EQ(first, "01 OK[0D]\n");
        }
        int status = -1;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::rewind(err);
        std::string said;
        for (int ch; (ch = std::fgetc(err)) != EOF;) said.push_back(static_cast<char>(ch));
        std::fclose(err);
        EXPECT_EQ(said, "");
        if (c.goesAt < 0) {
            // At most the address under way is finished (its probe, or its second).
            EXPECT_LE(line.Probed().size(), probedThen + 2);
            EXPECT_LT(line.Probed().size(), 20u);
        } else {
            EXPECT_TRUE(gone);
            EXPECT_EQ(line.Probed(), (std::vector<int>{0, 1, 1, 2, 3}));
        }
    }
}

}  // namespace
}  // namespace brevikon::test
