// SPDX-License-Identifier: GPL-3.0-or-later
// Running a checked script on an open port.
#pragma once

#include <stdexcept>
#include <string_view>
#include <vector>

#include "script/settings.h"
#include "script/output.h"
#include "script/port_session.h"
#include "script/report.h"
#include "script/script.h"

namespace brevikon::script {

// A check failed; what() is "FILE:LINE: what failed", e.g.
// "FILE:LINE: expected /REGEX/ within MS ms".
class CheckFailed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// At most this much of what came is kept for the checks still to come (the
// lines they can still match, and no more, fit far below it).
inline constexpr std::size_t kMaxKeptBytes = 16u << 20;

// Runs `steps` in order on the open `session`, starting from the frame
// settings of `options`; every sent frame and received line goes to
// `transcript` in the order they happened, and every check's outcome to
// `report`. Returns false when a stop signal ended the run early. Throws
// CheckFailed, PortFailure, OutputFailure.
bool RunScript(const std::vector<ScriptStep>& steps, std::string_view fileName,
               const CliOptions& options, PortSession& session, Transcript& transcript,
               ScriptReport& report);

}  // namespace brevikon::script
