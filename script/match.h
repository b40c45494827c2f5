// SPDX-License-Identifier: GPL-3.0-or-later
// Matching a received line within an expect's time. RE2 takes time linear in
// the line, but a large pattern against a line of up to 1 MiB can still take
// seconds: such a match runs on a thread of its own, and the expect gives it
// up when its time is over or a stop signal comes.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "script/pattern.h"

namespace brevikon::script {

enum class MatchResult { Matched, NotMatched, TimeUp, Stopped };

// Whether `pattern` matches `line`, found before `deadline` and before a stop
// signal (TComPort::Interrupted()).
MatchResult SearchBefore(const std::shared_ptr<const LinePattern>& pattern, std::string line,
                         std::chrono::steady_clock::time_point deadline);

// Whether a match given up is still running; the program then ends without
// running destructors under it (std::_Exit).
bool AbandonedMatchRunning();

}  // namespace brevikon::script
