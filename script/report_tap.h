// SPDX-License-Identifier: GPL-3.0-or-later
// A script run's report as TAP, written as the run goes.
#pragma once

#include <string>

#include "script/report.h"

namespace brevikon::script {

// TAP, written as the run goes: the version line first, a test line (and a
// diagnostic block for what failed) per record as its outcome is known, and
// at the end the records not run, the plan, and "Bail out!" when the port
// failed or a signal came. `timed`: every test line gets a block with its time.
class TapWriter {
  public:
    explicit TapWriter(bool timed) : timed_(timed) {}
    std::string Start() const;
    std::string Outcome(const CheckRecord& record);
    std::string Finish(const ScriptReport& report);

  private:
    bool timed_;
    int number_ = 0;
};

}  // namespace brevikon::script
