// SPDX-License-Identifier: GPL-3.0-or-later
#include "script/match.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "link/serial_port.h"

namespace brevikon::script {

namespace {

using Clock = std::chrono::steady_clock;

// Below this many steps (the line's length times the pattern's size) a match
// takes a few milliseconds at most and runs in place; replies are short.
constexpr double kInPlaceSteps = 2e6;

// A stop signal cannot wake a condition variable; the wait looks every so often.
constexpr auto kSignalLook = std::chrono::milliseconds(10);

std::atomic<int> gRunning{0};

// Shared by the waiting expect and the thread that matches, so that either
// may end first.
struct Job {
    std::shared_ptr<const LinePattern> pattern;
    std::string line;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool matched = false;
};

}  // namespace

MatchResult SearchBefore(const std::shared_ptr<const LinePattern>& pattern, std::string line,
                         Clock::time_point deadline) {
    if (static_cast<double>(line.size()) * std::max(pattern->Size(), 1) <= kInPlaceSteps)
        return pattern->Search(line) ? MatchResult::Matched : MatchResult::NotMatched;

    auto job = std::make_shared<Job>();
    job->pattern = pattern;
    job->line = std::move(line);
    ++gRunning;
    std::thread([job] {
        const bool matched = job->pattern->Search(job->line);
        {
            std::lock_guard lock(job->mutex);
            job->matched = matched;
            job->done = true;
        }
        job->finished.notify_one();
        --gRunning;
    }).detach();

    std::unique_lock lock(job->mutex);
    for (;;) {
        if (job->done) return job->matched ? MatchResult::Matched : MatchResult::NotMatched;
        if (TComPort::Interrupted()) return MatchResult::Stopped;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return MatchResult::TimeUp;
        job->finished.wait_until(lock, std::min(deadline, now + kSignalLook));
    }
}

bool AbandonedMatchRunning() {
    return gRunning.load() > 0;
}

}  // namespace brevikon::script
