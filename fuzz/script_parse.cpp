// SPDX-License-Identifier: GPL-3.0-or-later
// brevikon-cli's script parser, in-process, on any text: it either gives
// steps or throws UsageError; any other exception or a crash is a fault.
// Every step it gives is sound: a line number within the text, a command's
// fields without line breaks, an expect with its compiled pattern (the same
// one for the same text), and no negative time. Checking is bounded, so no
// input of a few kilobytes takes long.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "script/settings.h"
#include "script/script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using brevikon::script::ScriptStep;
    try {
        const std::vector<ScriptStep> steps = brevikon::script::ParseScript(text, "fuzz");
        std::map<std::string, const brevikon::script::LinePattern*> patterns;
        const std::size_t lines =
            static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        for (const ScriptStep& step : steps) {
            if (step.line < 1 || static_cast<std::size_t>(step.line) > lines) std::abort();
            if (step.ms < 0) std::abort();
            for (const std::string& field : step.fields)
                if (field.find_first_of("\r\n") != std::string::npos) std::abort();
            // A drain's bound is never shorter than its quiet time.
            if (step.kind == ScriptStep::Kind::Drain && step.limitMs < step.ms) std::abort();
            if (step.kind == ScriptStep::Kind::Expect || step.kind == ScriptStep::Kind::Refute) {
                if (!step.regex || step.regex->Text() != step.pattern) std::abort();
                // Each distinct pattern is compiled once: one text, one pattern.
                const auto [seen, fresh] = patterns.emplace(step.pattern, step.regex.get());
                if (seen->second != step.regex.get()) std::abort();
                // The pattern runs on text of any kind, bytes that are not UTF-8 included.
                if (fresh) step.regex->Search(text.substr(0, 256));
            }
        }
    } catch (const brevikon::script::UsageError& error) {
        if (std::string(error.what()).empty()) std::abort();
    }
    return 0;
}
