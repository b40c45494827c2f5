// SPDX-License-Identifier: GPL-3.0-or-later
// Text for messages and for JSON: what brevikon-cli echoes back to people.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brevikon::cli {

// An argument echoed in a one-line message, in double quotes: at most
// `maxChars` characters, then "…"; bytes that are not UTF-8, and control
// characters, as \xNN.
std::string QuoteArg(std::string_view text, std::size_t maxChars = 40);

// The same without the quotes and without the cut: text to show whole on one
// line (a script's pattern in a message).
std::string OneLine(std::string_view text);

// Whether the whole text is well-formed UTF-8.
bool IsUtf8(std::string_view text);

// A JSON string literal of UTF-8 text: quotes and backslashes escaped,
// control characters and DEL as \u00XX.
std::string JsonString(std::string_view utf8);

}  // namespace brevikon::cli
