// SPDX-License-Identifier: GPL-3.0-or-later
// The bound on what RE2 needs to compile a pattern: whatever the pattern,
// when there is a bound RE2 compiles the pattern within it.
#include <re2/re2.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "script/pattern.h"
#include "script/pattern_bound.h"
#include "script/script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > brevikon::script::kMaxPatternLength) return 0;
    const std::string pattern(reinterpret_cast<const char*>(data), size);
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(8 << 20);
    if (!RE2(pattern, options).ok()) return 0;
    brevikon::script::ClassSizes classes;
    const auto bound =
        brevikon::script::PatternMaxMemBound(pattern, brevikon::script::kPatternMaxMem, classes);
    if (!bound) return 0;
    options.set_max_mem(static_cast<int64_t>(*bound));
    if (!RE2(pattern, options).ok()) std::abort();
    return 0;
}
