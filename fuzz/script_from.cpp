// SPDX-License-Identifier: GPL-3.0-or-later
// A saved log of any content read back as a script: what comes out is
// always a script brevikon-cli takes, with no more commands than the log
// has lines that begin with ':' and no more expects than it has other
// lines, so nothing in a log can add steps of its own.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "script/settings.h"
#include "script/script.h"
#include "script/script_from.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brevikon::script;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ScriptWriter writer;
    std::string script;
    std::size_t frames = 0, others = 0;
    ReadSavedLog(text, [&](const LogLine& line) {
        if (line.kind == LogLine::Kind::Logged) (line.text.starts_with(':') ? frames : others)++;
        writer.Add(line);
        script += writer.Take();
    });
    // A log with nothing to send or expect makes a script of comments,
    // which the parser refuses as one with no step.
    bool anyStep = false;
    for (std::size_t at = 0; at < script.size() && !anyStep;) {
        const std::size_t end = std::min(script.find('\n', at), script.size());
        anyStep = end > at && script[at] != '#';
        at = end + 1;
    }
    if (!anyStep) return 0;
    std::vector<ScriptStep> steps;
    try {
        steps = ParseScript(script, "fuzz");
    } catch (const UsageError&) {
        std::abort();
    }
    std::size_t commands = 0, expects = 0;
    for (const ScriptStep& step : steps) {
        if (step.kind == ScriptStep::Kind::Command) ++commands;
        if (step.kind == ScriptStep::Kind::Expect) ++expects;
        if (step.kind == ScriptStep::Kind::Wait || step.kind == ScriptStep::Kind::Drain)
            std::abort();
    }
    if (commands > frames || expects > others) std::abort();
    return 0;
}
