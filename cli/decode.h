// SPDX-License-Identifier: GPL-3.0-or-later
// Reading log lines back as frames: `decode` (standard input to JSON) and
// the words `monitor` adds to a received frame.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "protocol/decode.h"

namespace brevikon::cli {

// A line as the log holds it (Windows-1251, control bytes bracketed, usually
// ending in "[0D]") read as a frame: the bytes before its carriage return.
DecodedFrame DecodeLogLine(std::string_view logLine);

// What a line cut at `limit` bytes reads as: no frame, and why.
DecodedFrame OverlongLine(std::size_t limit);

// A frame whose trailer is right or absent.
bool RightFrame(const DecodedFrame& frame);

// decode's object for one line: `shown` is the line as the log shows it
// (UTF-8); `time`, when given, is added as "time".
std::string DecodeJson(std::string_view shown, const DecodedFrame& frame,
                       std::string_view time = {});

// The decoding in words, e.g. "board 15: RNUM 3 = 42 (sum ok)"; empty when
// the line is not a frame.
std::string DecodeWords(const DecodedFrame& frame);

// Reads `in` to its end, line by line (ended by CR, LF or CR LF; empty lines
// skipped), each line as the window shows the log (UTF-8) or, when it is not
// UTF-8, as raw Windows-1251 bytes (a frame as --wire writes it), and writes one JSON object per
// line to standard output. Returns whether every line was a frame with a right trailer or none.
// A reader that goes away (EPIPE) ends the reading; the lines read until then
// make the result. Throws OutputFailure for any other failure to write; a
// read failure is reported as std::runtime_error.
bool DecodeStream(std::FILE* in);

}  // namespace brevikon::cli
