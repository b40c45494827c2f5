// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of brevikon-cli, parsed into plain values. The options
// are one table (cli_args.cpp), from which both the parser and --help work.
#pragma once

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

namespace brevikon::cli {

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

// Parses the arguments after the program name. Throws UsageError.
CliOptions ParseArgs(std::span<const char* const> args);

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

// What to warn of in scan's --probe: a command that writes to the boards,
// and its numeric FIELDs as FieldNotes has them.
std::vector<std::string> ProbeNotes(const CliOptions& options);

// --help, made from the option table.
std::string UsageText();
// COMMAND --help: the forms, the description and the options of one
// command (a subcommand's word or a frame's COMMAND, in any case). Throws
// UsageError for a word that is neither.
std::string CommandUsageText(std::string_view word);
// --version: the program's name and the version the packages carry.
std::string VersionText();

}  // namespace brevikon::cli
