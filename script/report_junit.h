// SPDX-License-Identifier: GPL-3.0-or-later
// A script run's report as JUnit XML.
#pragma once

#include <string>

#include "script/report.h"

namespace brevikon::script {

// JUnit XML: one test suite, a test case per record, the transcript as its
// system-out.
std::string JunitReport(const ScriptReport& report);

}  // namespace brevikon::script
