// SPDX-License-Identifier: GPL-3.0-or-later
// Text for messages and for JSON: what brevikon-cli echoes back to people.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brevikon::script {

// An argument echoed in a one-line message, in double quotes: at most
// `maxChars` characters, then "…"; bytes that are not UTF-8, and control
// characters, as \xNN.
std::string QuoteArg(std::string_view text, std::size_t maxChars = 40);

// The same without the quotes and without the cut: text to show whole on one
// line (a script's pattern in a message).
std::string OneLine(std::string_view text);

// Whether the whole text is well-formed UTF-8.
bool IsUtf8(std::string_view text);

// The length of the well-formed UTF-8 sequence that `text` begins with; 0
// when it begins with none (or is empty).
std::size_t Utf8SequenceLength(std::string_view text);

// The offset of the first byte that does not begin a well-formed UTF-8
// sequence; none for UTF-8 text.
std::optional<std::size_t> FirstNonUtf8(std::string_view text);

// The first character of UTF-8 text that Windows-1251 lacks; none if it has
// them all. Malformed sequences are not looked at (see FirstNonUtf8).
std::optional<char32_t> FirstNotInCp1251(std::string_view utf8);

// "U+00A0": a character named so that no font hides it.
std::string CodePointName(char32_t c);

// The code point of the first character of UTF-8 text ('\0' if empty, the
// first byte if malformed).
char32_t FirstCodePoint(std::string_view utf8);

// A JSON string literal of UTF-8 text: quotes and backslashes escaped,
// control characters and DEL as \u00XX.
std::string JsonString(std::string_view utf8);

}  // namespace brevikon::script
