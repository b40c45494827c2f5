// SPDX-License-Identifier: GPL-3.0-or-later
// brevikon-cli's scripts as a test station runs them, measured on the real
// program: the reply time of the virtual board (brevikon-board) as
// --timestamps shows it, and the memory a long wait takes on a line that
// floods it. Run by hand:
//   bench_script [--benchmark_filter=...]
// BREVIKON_CLI overrides the brevikon-cli measured (another build's, to compare).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::string Cli() {
    const char* other = std::getenv("BREVIKON_CLI");
    return other ? other : BREVIKON_CLI_PATH;
}

struct Scratch {
    std::string path;
    Scratch() {
        char name[] = "/tmp/brevikon-bench-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~Scratch() { std::filesystem::remove_all(path); }
};

// Starts `args` with standard output into `out` (a file), standard input
// from /dev/null.
pid_t Start(const std::vector<std::string>& args, const std::string& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for `pid`; its exit status, and its peak resident memory in KiB.
int Finish(pid_t pid, long* maxRssKiB = nullptr) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return -1;
    if (maxRssKiB) *maxRssKiB = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Frames sent to brevikon-board one after another, each answer awaited:
// the reply times the transcript shows, in milliseconds.
void BM_ReplyTimeOfTheVirtualBoard(benchmark::State& state) {
    Scratch scratch;
    const std::string link = scratch.path + "/ttyBoard";
    const pid_t board =
        Start({BREVIKON_BOARD_PATH, "--link", link, "--quiet"}, scratch.path + "/board.out");
    for (int i = 0; i < 100 && !std::filesystem::exists(link); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string script;
    constexpr int kFrames = 200;
    for (int i = 0; i < kFrames; ++i)
        script += "RNUM " + std::to_string(i % 10) + " " + std::to_string(i) + "\nexpect ^OK\n";
    std::ofstream(scratch.path + "/s.script") << script;
    std::vector<double> times;
    for (auto _ : state) {
        const pid_t cli =
            Start({Cli(), "--port", link, "--timestamps", "script", scratch.path + "/s.script"},
                  scratch.path + "/out");
        if (Finish(cli) != 0) state.SkipWithError("the script failed");
        const std::string out = Read(scratch.path + "/out");
        const std::regex reply(R"(OK\[0D\]  \+(\d+) ms)");
        for (auto it = std::sregex_iterator(out.begin(), out.end(), reply);
             it != std::sregex_iterator(); ++it)
            times.push_back(std::stod((*it)[1]));
    }
    kill(board, SIGTERM);
    Finish(board);
    if (times.empty()) return;
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double t : times) sum += t;
    state.counters["replies"] = static_cast<double>(times.size());
    state.counters["reply_ms_mean"] = sum / static_cast<double>(times.size());
    state.counters["reply_ms_median"] = times[times.size() / 2];
    state.counters["reply_ms_max"] = times.back();
}
BENCHMARK(BM_ReplyTimeOfTheVirtualBoard)->Unit(benchmark::kMillisecond)->Iterations(3);

// `wait MS` on a line that sends lines as fast as it can take them, then an
// expect that needs one of them (state.range(0): 1 when every line matches
// it, 0 when only the last one does): the peak memory of brevikon-cli.
void BM_WaitOnAFlood(benchmark::State& state) {
    const bool allMatch = state.range(0) == 1;
    const int waitMs = static_cast<int>(state.range(1));
    Scratch scratch;
    int master = -1, slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        state.SkipWithError("openpty failed");
        return;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    const std::string link = scratch.path + "/tty";
    std::filesystem::create_symlink(name, link);
    std::ofstream(scratch.path + "/s.script")
        << "RST\nwait " << waitMs << "\nexpect \"^LINE 0 \" within 0\nexpect ^END within 5000\n";
    long peakKiB = 0;
    double sentMB = 0;
    for (auto _ : state) {
        const pid_t cli =
            Start({Cli(), "--port", link, "script", scratch.path + "/s.script"}, "/dev/null");
        // The frame is the signal to begin, and the flood ends with a line
        // the last expect waits for.
        std::string frame;
        for (char c = 0; c != '\r';) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0 || read(master, &c, 1) != 1) break;
            frame += c;
        }
        std::atomic<bool> stop{false};
        std::size_t sent = 0;
        std::thread flood([&] {
            std::string block;
            for (int i = 0; block.size() < 64 * 1024; ++i)
                block += (allMatch || i == 0 ? "LINE 0 " : "LINE " + std::to_string(i) + " ") +
                         std::string(80, 'x') + "\r";
            const auto end =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs + 500);
            std::size_t at = 0;
            while (!stop && std::chrono::steady_clock::now() < end) {
                pollfd p{master, POLLOUT, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                const ssize_t n = write(master, block.data() + at, block.size() - at);
                if (n <= 0) continue;
                sent += static_cast<std::size_t>(n);
                at = (at + static_cast<std::size_t>(n)) % block.size();
            }
            // The rest of a block cut mid-line ends, then the end.
            const std::string last = "\rEND\r";
            for (std::size_t done = 0; !stop && done < last.size();) {
                pollfd p{master, POLLOUT, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                const ssize_t n = write(master, last.data() + done, last.size() - done);
                if (n > 0) done += static_cast<std::size_t>(n);
            }
        });
        // Whatever the program sends back is read and dropped.
        std::thread drain([&] {
            char buf[4096];
            while (!stop) {
                pollfd p{master, POLLIN, 0};
                if (poll(&p, 1, 50) > 0 && read(master, buf, sizeof buf) <= 0) break;
            }
        });
        long kib = 0;
        const int status = Finish(cli, &kib);
        stop = true;
        flood.join();
        drain.join();
        if (status != 0) state.SkipWithError("the script failed");
        peakKiB = std::max(peakKiB, kib);
        sentMB = static_cast<double>(sent) / 1e6;
    }
    close(master);
    close(slave);
    state.counters["received_MB"] = sentMB;
    state.counters["peak_rss_MB"] = static_cast<double>(peakKiB) / 1024.0;
}
BENCHMARK(BM_WaitOnAFlood)
    ->ArgsProduct({{0, 1}, {2000, 15000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
