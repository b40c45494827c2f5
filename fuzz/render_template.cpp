// SPDX-License-Identifier: GPL-3.0-or-later
// RenderTemplate with any template and any arguments: it either throws
// std::invalid_argument or gives what printf would give for the same
// placeholders.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/fields.h"

namespace {

using brevikon::TemplateArg;

// The expected text, or nothing where the arguments do not fit.
std::optional<std::string> Reference(std::string_view tmpl, const std::vector<TemplateArg>& args) {
    std::string out;
    std::size_t next = 0;
    // The longest number written here is "-2147483648", 11 characters and the terminator, so 32
    // bytes are ample.
    char buf[32];
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] != '%') {
            out += tmpl[i];
            continue;
        }
        const std::string_view rest = tmpl.substr(i);
        const char* format = nullptr;
        std::size_t length = 0;
        // No placeholder here is the start of another, so the order of the list does not matter. A
        // '%' followed by anything else, "%%" and a '%' at the very end included, matches none and
        // leaves format null.
        for (const char* f : {"%02X", "%08X", "%d", "%s"}) {
            if (rest.starts_with(f)) {
                format = f;
                length = std::string_view(f).size();
                break;
            }
        }
        if (format == nullptr || next == args.size()) return std::nullopt;
        const TemplateArg& arg = args[next++];
        // The character after '%' tells the kinds apart: 's' takes a text, 'd' a signed number and
        // '0' one of the two hexadecimal forms.
        if (format[1] == 's') {
            const auto* s = std::get_if<std::string_view>(&arg);
            if (s == nullptr) return std::nullopt;
            out += *s;
        } else {
            const auto* n = std::get_if<std::int32_t>(&arg);
            if (n == nullptr) return std::nullopt;
            // The width in %02X is a minimum, so no digits are cut: 10 gives "0A", but -1, made
            // unsigned, gives "FFFFFFFF".
            if (format[1] == 'd')
                std::snprintf(buf, sizeof buf, "%d", *n);
            else
                std::snprintf(buf, sizeof buf, format, static_cast<unsigned>(*n));
            out += buf;
        }
        // The loop's own ++i makes the last step: "%02X" is 4 long, so 3 are added here.
        i += length - 1;
    }
    if (next != args.size()) return std::nullopt;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string tmpl = in.ConsumeRandomLengthString(256);
    // Up to four arguments, each a number or a text.
    std::vector<std::string> texts;
    // args holds views into these strings. Growth of the vector would move them, and a short
    // string keeps its characters inside the object, so its view would dangle. Room for 4 matches
    // the highest count drawn below.
    texts.reserve(4);
    std::vector<TemplateArg> args;
    const int count = in.ConsumeIntegralInRange(0, 4);
    for (int k = 0; k < count; ++k) {
        if (in.ConsumeBool()) {
            args.emplace_back(in.ConsumeIntegral<std::int32_t>());
        } else {
            texts.push_back(in.ConsumeRandomLengthString(64));
            args.emplace_back(std::string_view(texts.back()));
        }
    }
    const std::optional<std::string> want = Reference(tmpl, args);
    std::optional<std::string> got;
    try {
        // A braced list has its length fixed in the source, so each argument count needs its own
        // call. The default case is exactly 4.
        switch (args.size()) {
        case 0: got = brevikon::RenderTemplate(tmpl, {}); break;
        case 1: got = brevikon::RenderTemplate(tmpl, {args[0]}); break;
        case 2: got = brevikon::RenderTemplate(tmpl, {args[0], args[1]}); break;
        case 3: got = brevikon::RenderTemplate(tmpl, {args[0], args[1], args[2]}); break;
        default: got = brevikon::RenderTemplate(tmpl, {args[0], args[1], args[2], args[3]}); break;
        }
    } catch (const std::invalid_argument&) {
        // A refusal is left as no value, which equals only a refusal by Reference. An empty
        // rendered text is a value and differs from it. Any other exception is not caught and ends
        // the run.
        got.reset();
    }
    if (got != want) std::abort();
    return 0;
}
