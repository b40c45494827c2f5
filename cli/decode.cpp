// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/decode.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "script/output.h"
#include "script/text.h"
#include "protocol/cp1251.h"

namespace brevikon::cli {

using namespace script;

namespace {

// No frame is this long; a longer line (a stream without line ends) is cut
// here rather than gathered whole in memory.
constexpr std::size_t kMaxDecodedLine = 1u << 20;

// The right value is shown only when the trailer is wrong, at the trailer's own width: 10 is "0A"
// for a sum and "000A" for a crc. After the switch only these two kinds are left, so `sum` alone
// tells them apart.
std::string TrailerWords(const DecodedFrame& frame) {
    const bool sum = frame.trailer == TrailerKind::Sum8;
    switch (frame.trailer) {
        case TrailerKind::None:
            return "(no trailer)";
        case TrailerKind::Sum8:
        case TrailerKind::Crc16:
            break;
    }
    const std::string kind = sum ? "sum" : "crc";
    if (frame.trailerRight) return "(" + kind + " ok)";
    char expected[8];
    std::snprintf(expected, sizeof expected, sum ? "%02X" : "%04X", frame.expectedTrailer);
    return "(" + kind + " wrong, expected " + expected + ")";
}

// A field the frame lacks is shown as "?", so a short frame can still be put into words. For the
// string commands the text is the third field but is shown before the second: fields 3, 1, HELLO
// read as 3 = "HELLO", profile 1.
std::string CommandWords(Command command, const std::vector<std::string>& f) {
    const std::string caption(Info(command).caption);
    const auto at = [&](std::size_t i) { return i < f.size() ? f[i] : std::string("?"); };
    switch (command) {
        case Command::RNUM:
        case Command::EENUM:
        case Command::NVNUM:
        case Command::EECONST:
            return caption + " " + at(0) + " = " + at(1);
        case Command::RSTR:
        case Command::RSTRS:
        case Command::NVSTR:
        case Command::EESTR:
            return caption + " " + at(0) + " = " + JsonString(at(2)) + ", profile " + at(1);
        case Command::SetCfg:
            if (f.size() == 2) return caption + " address " + f[0] + ", mode " + f[1];
            return caption + " " + at(0);
        default:
            break;
    }
    std::string out = caption;
    for (const std::string& field : f) out += " " + field;
    return out;
}

}  // namespace

DecodedFrame DecodeLogLine(std::string_view logLine) {
    std::string bytes = LogTextToBytes(logLine);
    // One carriage return at most is removed, so a line that ended without one, such as the
    // unfinished rest of a session, is decoded the same way.
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    return DecodeFrame(bytes);
}

DecodedFrame OverlongLine(std::size_t limit) {
    DecodedFrame frame;
    frame.fault = DecodeFault::Unreadable;
    frame.reason =
        "longer than " + std::to_string(limit) + " bytes; the rest of the line is left out";
    return frame;
}

bool RightFrame(const DecodedFrame& frame) {
    return frame.IsFrame() && frame.trailerRight;
}

// A line that is no frame ends early with its reason as "error"; past that point the command may
// be dereferenced. A frame with a wrong trailer is still written in full, with "valid" false.
std::string DecodeJson(std::string_view shown, const DecodedFrame& frame, std::string_view time) {
    std::string out = "{";
    if (!time.empty()) out += "\"time\": " + JsonString(time) + ", ";
    out += "\"line\": " + JsonString(shown);
    if (!frame.IsFrame()) return out + ", \"error\": " + JsonString(frame.reason) + "}";
    out += ", \"addr\": " + std::to_string(frame.address.value_or(0));
    out += ", \"command\": " + JsonString(Info(*frame.command).caption);
    out += ", \"fields\": [";
    const std::vector<std::string> fields = FieldStrings(frame.fields);
    for (std::size_t i = 0; i < fields.size(); ++i)
        out += (i > 0 ? ", " : "") + JsonString(fields[i]);
    out += "], \"trailer\": " + JsonString(TrailerName(frame.trailer));
    out += std::string(", \"valid\": ") + (frame.trailerRight ? "true" : "false") + "}";
    return out;
}

// PrintMonitored takes the empty result to mean that nothing is added to the line.
std::string DecodeWords(const DecodedFrame& frame) {
    if (!frame.IsFrame()) return {};
    return "board " + std::to_string(frame.address.value_or(0)) + ": " +
           CommandWords(*frame.command, FieldStrings(frame.fields)) + " " + TrailerWords(frame);
}

// The result starts as true and one bad line makes it false for good, so input without any lines
// counts as right.
bool DecodeStream(std::FILE* in) {
    bool allRight = true;
    std::string line;
    bool cut = false;  // the line went on past kMaxDecodedLine
    const auto finish = [&] {
        if (line.empty()) return;
        // The encoding is decided for each line by itself, so one stream may mix both. Plain ASCII
        // is UTF-8 too and takes that path; its text is turned into Windows-1251 because
        // DecodeLogLine reads that.
        const bool utf8 = IsUtf8(line);
        const std::string shown = utf8 ? ShownUtf8(line) : ShownLogLine(line);
        DecodedFrame frame = DecodeLogLine(utf8 ? Utf8ToCp1251(line) : line);
        // The decoding of the part that was kept is thrown away, as a frame found in it would not
        // stand for the whole line. The object still shows that part.
        if (cut) frame = OverlongLine(kMaxDecodedLine);
        // Updated before the write, so a line counts even when writing its object finds the reader
        // gone.
        allRight = allRight && RightFrame(frame);
        // Flushed line by line, so decode can follow a stream as it comes.
        WriteStdout(DecodeJson(shown, frame) + "\n");
        line.clear();
        cut = false;
    };
    try {
        // An int, so that the byte 0xFF is not taken for the end of the input.
        for (int c; (c = std::getc(in)) != EOF;) {
            // CR, LF and CR LF all end a line; the empty line between CR and
            // LF is skipped like any empty line.
            if (c == '\r' || c == '\n')
                finish();
            else if (line.size() < kMaxDecodedLine)
                line += static_cast<char>(c);
            else
                cut = true;
        }
        // getc returns EOF for an error too. Checked before the last finish, so a line broken off
        // by a failed read is not judged as if it were whole.
        if (std::ferror(in))
            throw std::runtime_error(std::string("cannot read standard input: ") +
                                     std::strerror(errno));
        // The last line may have no line end; without this call it would be lost.
        finish();
    } catch (const OutputFailure& e) {
        // A reader that has what it wanted (decode | head) ends decode; the
        // lines read so far say how.
        if (!e.ReaderGone()) throw;
    }
    return allRight;
}

}  // namespace brevikon::cli
