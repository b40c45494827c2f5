// SPDX-License-Identifier: GPL-3.0-or-later
// What a session is run with: the frame's settings, the port's and the
// checks', as plain values, whether the command line or a script sets them;
// and the readings of the values a script gives as the command line does.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "link/serial_port.h"
#include "protocol/commands.h"
#include "protocol/fields.h"
#include "protocol/frame.h"

namespace brevikon::script {

// What the program does after its options.
enum class Mode {
    Frame,    // COMMAND [FIELD...]: print one frame, or send it with --port
    Script,   // script FILE: run a scripted session on --port
    Decode,   // decode: read log lines on standard input, print JSON
    Monitor,  // monitor: print what --port receives until interrupted
    Ports,    // ports: list the serial ports
    Scan,     // scan: probe each address of a range on --port
    ScriptFrom,  // script-from FILE: print a script made from a saved log
};

struct CliOptions {
    bool help = false;
    std::string helpFor;  // --help after a command: that command's word, as given
    bool version = false;  // --version
    Mode mode = Mode::Frame;
    std::string addrText = "15";  // the address box's text, UTF-8 as typed
    TProtoVariant proto = pvCs8;
    std::int32_t brightPosition = 101;
    std::optional<LocalTime> time;  // none: the clock when the frame is built
    bool wire = false;
    Command command = Command::RST;
    std::vector<std::string> fields;  // texts of the command's boxes, UTF-8 as typed
    std::string port;                 // --port: send through this device; empty: print only
    TBaudRate baud = br9600;          // --baud
    Rs485Settings rs485;              // --rs485[=SETTINGS]
    int listenMs = 500;               // --listen: how long replies are awaited
    bool timestamps = false;          // --timestamps: local time before each line
    bool json = false;                // --json (monitor): decode's objects
    std::string scriptFile;           // script FILE (also script-from's); "-" is standard input
    std::string junitFile;            // --junit (script): the JUnit XML report; empty: none
    bool tap = false;                 // --tap (script): TAP on standard output
    // scan: the addresses from..to, the probe (command and fields, and its
    // text as given), the pattern of an expected reply, the wait per
    // address in ms (-1: from the rate).
    std::int32_t scanFrom = 0;
    std::int32_t scanTo = 255;
    Command probeCommand = Command::RNG;
    std::vector<std::string> probeFields{"0"};
    std::string probeText = "RNG 0";
    std::string expect = R"(^OK\[0D\]$)";
    int withinMs = -1;
};

// A malformed command line or script; what() is one line for standard error.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The values of --proto, --bright and of a FIELD, also as a script gives them.
// `what` names the source in the message ("--proto", "proto").
TProtoVariant ParseProto(std::string_view text, std::string_view what);
std::int32_t ParseBright(std::string_view text, std::string_view what);
// The FIELDs of `command`: at most its number of fields, no line breaks, and
// a TEXT in UTF-8 with only characters Windows-1251 has.
void CheckFields(Command command, std::span<const std::string> fields);

// What to warn of in a number the window reads as far as it can (the board
// address and the numeric FIELDs): where the number ends before the end of
// the text, e.g. `VALUE "<no-break space>5" reads as 0: the number ends at
// U+00A0`, or a sign without digits; empty when the whole text is read (or
// is blank). `what` names the box.
std::string NumberNote(std::string_view what, std::string_view text);
// The notes for the numeric FIELDs of `command`.
std::vector<std::string> FieldNotes(Command command, std::span<const std::string> fields);

// A FIELD's name, as --help lists them: "TEXT", "INDEX", "VALUE"...
std::string FieldName(Command command, std::size_t i);

// The whole text as a decimal integer (optional '-'), nothing else around it.
template <typename Int>
std::optional<Int> ParseInteger(std::string_view text) {
    Int value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace brevikon::script
