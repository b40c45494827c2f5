// SPDX-License-Identifier: GPL-3.0-or-later
// A script run's report as JUnit XML.
#pragma once

#include <string>

#include "cli/cli_report.h"

namespace brevikon::cli {

// JUnit XML: one test suite, a test case per record, the transcript as its
// system-out.
std::string JunitReport(const ScriptReport& report);

}  // namespace brevikon::cli
