// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/args.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "script/date_time.h"
#include "script/pattern.h"
#include "script/script.h"
#include "script/text.h"
#include "protocol/cp1251.h"
#include "protocol/decode.h"
#include "link/net_name.h"
#include "link/port_options.h"
#include "link/rs485.h"

namespace brevikon::cli {

using namespace script;

namespace {

// Where an option may be used: one bit per way of running.
enum Use : unsigned {
    // Each way of running is a separate bit, so an option's row can list several and ParseArgs can
    // test them with one AND. COMMAND has two bits because the presence of --port decides which
    // options make sense with it.
    kPrint = 1,    // COMMAND without --port
    kSend = 2,     // COMMAND with --port
    kScript = 4,   // script FILE
    kMonitor = 8,  // monitor
    kDecode = 16,  // decode
    kPorts = 32,   // ports
    kScan = 64,    // scan
    kScriptFrom = 128,  // script-from FILE
    // The eight bits above added up, 1 + 2 + 4 + ... + 128. Another way of running would take bit
    // 256 and raise this to 511; otherwise --help and --version would be refused there.
    kAll = 255,
    kFrame = kPrint | kSend | kScript,  // options that shape frames
    // AppendSynopsis also tests this mask to decide whether a usage line shows --port DEV, so it
    // has to hold exactly the ways of running that open a port.
    kOnPort = kSend | kScript | kMonitor | kScan,
};

// One row drives parsing, the check of where an option is allowed, and the help text. SetOption,
// or the switch branch of ParseArgs, still has to store the value, so a new option needs a change
// in both places.
struct OptionInfo {
    std::string_view name;
    // A name that begins with "[" marks an optional value, which is accepted only after "=" and is
    // never taken from the next argument. The same bracket makes the help print it without a blank
    // before it, as in --rs485[=SETTINGS].
    std::string_view value;  // the value's name; empty for a switch
    std::string_view help;   // lines apart by '\n'
    // A mask of Use bits. ParseArgs compares it with the one bit of the way of running it has
    // settled on.
    unsigned use;
};

// Every option, in the order --help shows them.
constexpr OptionInfo kOptions[] = {
    {"--addr", "TEXT", "text of the board address box (default 15)", kFrame},
    {"--proto", "VARIANT",
     "NONE, ZARVO_CS8, ZARVO_NO_CS, ZARVO_CRC16 or an integer\n"
     "variant value (default ZARVO_CS8)",
     kFrame | kScan},
    {"--bright", "POS", "brightness slider position 0 to 101, 101 = auto\n(default 101)",
     kFrame | kScan},
    {"--time", "\"YYYY-MM-DD HH:MM:SS\"",
     "local date and time for DT, 2000-01-01 00:00:00 to\n"
     "2136-02-06 06:28:15 (default: now)",
     kFrame | kScan},
    {"--wire", "", "write the wire bytes instead of the log line", kPrint},
    {"--port", "DEV",
#ifdef _WIN32
     "the serial port DEV (COMn, or another name in the system's\n"
     "device namespace), opened at 9600 bit/s, 8 data bits, no\n"
#else
     "the serial port DEV (COMn for /dev/ttyS(n-1), a path, or a\n"
     "name under /dev), opened at 9600 bit/s, 8 data bits, no\n"
#endif
     "parity, 1 stop bit, no flow control, DTR and RTS inactive;\n"
     "or a gateway's tcp://HOST:PORT (raw) or rfc2217://HOST:PORT;\n"
     "with COMMAND: send the frame, print its log line, then\n"
     "every line received (as the log shows it) until the\n"
     "listening time is over",
     kOnPort},
    {"--baud", "N",
     "with --port: the rate, one of 110 300 600 1200 2400 4800\n"
     "9600 14400 19200 38400 56000 57600 115200 128000 256000",
     kOnPort},
    {"--rs485", "[=SETTINGS]",
     "with --port: the driver switches the RS-485 line driver\n"
     "by RTS (for adapters that need it); SETTINGS, comma-\n"
     "separated, each at most once: rts-on-send=0|1 (default\n"
     "1), rts-after-send=0|1 (default 0), delay-before=MS,\n"
     "delay-after=MS, rx-during-tx; --rs485 and --rs485= alone\n"
     "take the defaults; on Windows only the default RTS\n"
     "levels and no delays",
     kOnPort},
    {"--listen", "MS", "with --port and COMMAND: milliseconds to wait for replies\n(default 500)",
     kSend},
    {"--timestamps", "", "with --port: the local time, to the millisecond, before\neach line",
     kSend | kScript | kMonitor},
    {"--json", "",
     "with monitor: print decode's JSON objects instead of lines;\nwith scan: one JSON object a "
     "line",
     kMonitor | kScan},
    {"--from", "A", "with scan: the first address probed, decimal (default 0)", kScan},
    {"--to", "B", "with scan: the last address probed, decimal (default 255)", kScan},
    {"--probe", "\"COMMAND FIELD...\"",
     "with scan: the frame sent to each address (default \"RNG 0\",\nwhich sets nothing), words as "
     "in a script; not SetCfg\nor RST, a warning for a command that sets something",
     kScan},
    {"--expect", "REGEX",
     "with scan: what a right reply looks like, RE2 syntax, as\nthe reply is shown (default "
     "^OK\\[0D\\]$)",
     kScan},
    {"--within", "MS",
     "with scan: milliseconds to wait for replies at each\naddress (default: from the rate)",
     kScan},
    {"--junit", "FILE",
     "with script: write a JUnit XML report to FILE (- for\n"
     "standard output): in place from the start, saying the run did\n"
     "not finish, and replaced whole at its end however it ends",
     kScript},
    {"--tap", "", "with script: print a TAP report instead of the transcript", kScript},
    {"--help", "",
     "show this help (also -h); after a command (COMMAND --help),\n"
     "that command's forms, description and options",
     kAll},
    {"--version", "", "print the program's version", kAll},
};

// The match is exact, including case. The pointer refers to the static table, so ParseArgs can
// keep it in a list; null means there is no such option.
const OptionInfo* FindOption(std::string_view name) {
    for (const OptionInfo& option : kOptions)
        if (option.name == name) return &option;
    return nullptr;
}

// Ties a subcommand's word to its mode, to the single Use bit that selects its options, and to the
// operands its usage line shows. UseName searches by that bit, so no two rows may share one.
struct ModeWord {
    std::string_view word;
    Mode mode;
    unsigned use;
    std::string_view operands;
};
constexpr ModeWord kModeWords[] = {
    {"script", Mode::Script, kScript, "FILE"},
    {"monitor", Mode::Monitor, kMonitor, ""},
    {"decode", Mode::Decode, kDecode, ""},
    {"ports", Mode::Ports, kPorts, ""},
    {"scan", Mode::Scan, kScan, ""},
    {"script-from", Mode::ScriptFrom, kScriptFrom, "FILE"},
};

// Case is ignored here, unlike for options. Null does not mean an error: ParseArgs then treats the
// word as a frame's COMMAND, which is looked up separately.
const ModeWord* FindModeWord(std::string_view word) {
    for (const ModeWord& m : kModeWords)
        if (EqualsIgnoringCase(word, m.word)) return &m;
    return nullptr;
}

std::string TimeText(const LocalTime& t) {
    // A four-digit year gives 19 characters and a terminator, well within 32 bytes, and snprintf
    // cuts off rather than overruns.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buf;
}

// "YYYY-MM-DD HH:MM:SS", a real date and time that the DT frame can carry:
// its value is 32-bit seconds since 2000-01-01 00:00:00, and a time outside
// would reach the board as another one.
LocalTime ParseTime(std::string_view text) {
    // Built before the checks because both of them throw this same message. The range failure
    // further down has its own text, since there the date is real but cannot be carried.
    const UsageError error("--time must be a valid \"YYYY-MM-DD HH:MM:SS\", not " + QuoteArg(text));
    static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
    // The shape is checked first so that the fixed offsets used below (year at 0, month at 5, hour
    // at 11 and so on) fall on digits. Comparing the lengths refuses anything after the seconds,
    // such as a trailing "Z".
    if (text.size() != kShape.size() || !BeginsWithShape(text, kShape)) throw error;
    if (!DateAtStart(text) || !TimeOfDayAtStart(text.substr(11), 59)) throw error;
    const LocalTime t{DigitsAt(text, 0, 4),  DigitsAt(text, 5, 2),  DigitsAt(text, 8, 2),
                      DigitsAt(text, 11, 2), DigitsAt(text, 14, 2), DigitsAt(text, 17, 2)};
    // The day count is widened before multiplying because the product outgrows 32 signed bits. The
    // last time allowed, 2136-02-06 06:28:15, is 49710 days and 23295 seconds: 49710 * 86400 +
    // 23295 = 4294967295, which is UINT32_MAX.
    const std::int64_t seconds = std::int64_t{DaysSince2000(t.year, t.month, t.day)} * 86400 +
                                 t.hour * 3600 + t.minute * 60 + t.second;
    // A time before 2000 comes out negative, so 1999-12-31 23:59:59 gives -1. Both limits in the
    // message are produced from 0 and UINT32_MAX, which keeps the text in step with the test.
    if (seconds < 0 || seconds > std::int64_t{UINT32_MAX})
        throw UsageError("--time must be from " + TimeText(ClockTime(0)) + " to " +
                         TimeText(ClockTime(UINT32_MAX)) +
                         ", what the DT frame carries (32-bit seconds since 2000), not " +
                         QuoteArg(text));
    return t;
}

// One of the setup dialog's rates ("Custom" is no rate).
TBaudRate ParseBaud(std::string_view text) {
    // The accepted rates and the list in the message both come from the port options code, so no
    // rate is spelled out here. The option's help text has its own copy of the list.
    if (const auto rate = BaudRateOption(text)) return *rate;
    throw UsageError("--baud must be one of " + BaudRateChoices() + ", not " + QuoteArg(text));
}

int ParseListen(std::string_view text) {
    auto value = ParseInteger<int>(text);
    // Zero is accepted. A negative number parses as an int, so it needs its own test in addition
    // to the one for text that is no number.
    if (!value || *value < 0)
        throw UsageError("--listen must be a number of milliseconds, not " + QuoteArg(text));
    return *value;
}

// An address of --from or --to: 0 to the largest 32-bit integer.
std::int32_t ParseScanAddress(std::string_view text, std::string_view what) {
    // `what` is the option's name, so one function serves --from and --to with a fitting message.
    // Whether the two are in order is left to ParseArgs, which knows both only after the last
    // argument.
    const auto value = ParseInteger<std::int32_t>(text);
    if (!value || *value < 0)
        throw UsageError(std::string(what) +
                         " must be a decimal address from 0 to 2147483647, not " + QuoteArg(text));
    return *value;
}

// A probe is a command line of a script: COMMAND and its FIELDs.
void ParseProbe(CliOptions& options, std::string_view text) {
    // The text is split by the script's own rules, so a quoted field may hold blanks. The first
    // word is the command and the others are its fields.
    const std::vector<std::string> words = SplitScriptLine(text);
    // Text that holds no word, such as --probe "", has to stop here because words[0] is read next.
    if (words.empty()) throw UsageError("--probe needs a COMMAND");
    const std::optional<Command> command = FindCommand(words[0]);
    if (!command) throw UsageError("--probe: unknown command " + QuoteArg(words[0]));
    // Sent to every address of the range, twice to each board found: a
    // command that moves a board or restarts it would wreck the bus.
    if (*command == Command::SetCfg)
        throw UsageError(
            "--probe cannot be SetCfg: it would give every board that answers the same "
            "address; move one board at a time (--port DEV --addr A SetCfg NEW_ADDRESS "
            "NEW_MODE)");
    if (*command == Command::RST)
        throw UsageError("--probe cannot be RST: it would restart every board that answers");
    options.probeCommand = *command;
    options.probeFields.assign(words.begin() + 1, words.end());
    // The fields are checked while the arguments are still being parsed, so a bad probe is a usage
    // error. The options are already filled in by then, but the exception leaves ParseArgs and
    // they are never returned.
    CheckFields(options.probeCommand, options.probeFields);
    // The probe is kept as typed as well, because ProbeNotes quotes it in its warning.
    options.probeText = std::string(text);
}

// Stores the value of an option that takes one; ParseArgs handles switches itself. The name has
// already been found in kOptions, so a name with no branch here would be accepted and silently
// ignored. An option given twice is stored twice, and for plain values the later one replaces the
// earlier.
void SetOption(CliOptions& options, std::string_view name, std::string_view value) {
    if (name == "--addr") {
        // The text is kept as given, with no check at this point.
        options.addrText = std::string(value);
    } else if (name == "--proto") {
        options.proto = ParseProto(value, name);
    } else if (name == "--bright") {
        options.brightPosition = ParseBright(value, name);
    } else if (name == "--time") {
        options.time = ParseTime(value);
    } else if (name == "--port") {
        // An empty port is how ParseArgs recognizes that --port was not given. Without this test,
        // "--port= RNG 0" would quietly print the frame instead of sending it.
        if (value.empty()) throw UsageError("--port needs a device name");
        options.port = std::string(value);
    } else if (name == "--baud") {
        options.baud = ParseBaud(value);
    } else if (name == "--rs485") {
        // The settings are written into options.rs485, and a returned text says what is wrong with
        // them. The value is empty both for --rs485 and for --rs485=.
        if (auto wrong = Rs485Option(value, options.rs485)) throw UsageError("--rs485: " + *wrong);
    } else if (name == "--listen") {
        options.listenMs = ParseListen(value);
    } else if (name == "--from") {
        options.scanFrom = ParseScanAddress(value, name);
    } else if (name == "--to") {
        options.scanTo = ParseScanAddress(value, name);
    } else if (name == "--probe") {
        ParseProbe(options, value);
    } else if (name == "--expect") {
        // The length is tested before the pattern is built, so an overlong one is refused without
        // being compiled.
        if (value.size() > 1000)
            throw UsageError("--expect may have at most 1000 bytes, this one has " +
                             std::to_string(value.size()));
        LinePattern pattern(value);  // a pattern RE2 refuses is a usage error now
        // Only the text is kept; the pattern built above is dropped at the end of this branch.
        options.expect = std::string(value);
    } else if (name == "--within") {
        const auto ms = ParseInteger<int>(value);
        // Zero is refused here although --listen allows it, and the upper limit is ten minutes for
        // each address.
        if (!ms || *ms < 1 || *ms > 600000)
            throw UsageError("--within must be a number of milliseconds from 1 to 600000, not " +
                             QuoteArg(value));
        options.withinMs = *ms;
    } else if (name == "--junit") {
        if (value.empty()) throw UsageError("--junit needs a file name");
        options.junitFile = std::string(value);
    }
}

// What the way of running is called in a message.
std::string_view UseName(unsigned use) {
    // The masks are compared for equality, not tested bit by bit, so only a mask of exactly one
    // subcommand finds its word. kPrint, kSend and any combination such as kMonitor | kScan fall
    // through to "COMMAND", which ParseArgs relies on to tell that an option does not belong to
    // one subcommand alone.
    for (const ModeWord& m : kModeWords)
        if (m.use == use) return m.word;
    return "COMMAND";
}

}  // namespace

// Returns warnings about the chosen probe and refuses nothing; the commands that may not be probed
// at all were already turned away by ParseProbe. The list is empty when there is nothing to say.
std::vector<std::string> ProbeNotes(const CliOptions& options) {
    std::vector<std::string> notes;
    const Command c = options.probeCommand;
    // These four commands only ask for a value. Any other command counts as one that writes, so a
    // new asking command has to be added here or it will bring a false warning.
    const bool asks = c == Command::RNG || c == Command::EENG || c == Command::NVNG ||
                      c == Command::EECONSTG;
    if (!asks)
        notes.push_back("--probe " + QuoteArg(options.probeText) +
                        " writes to every board that answers, twice to each (a board found is "
                        "probed again to confirm it); RNG 0, the default, sets nothing");
    // The notes belong to a temporary vector that lives until the loop ends, so their text can be
    // moved out instead of copied.
    for (std::string& note : FieldNotes(c, options.probeFields))
        notes.push_back("--probe: " + std::move(note));
    return notes;
}

// Works in two stages. The loop reads the arguments and stores values as they come; only then is
// the way of running known, and the checks that depend on it follow: misplaced options, a missing
// port, fields and operands. Every problem found here is thrown as a UsageError. --help and
// --version return straight from the loop and so skip the later checks, but a bad value before
// them has already thrown.
CliOptions ParseArgs(std::span<const char* const> args) {
    CliOptions options;
    // Remembers the row of each option met, to be checked after the loop. An option may come
    // before the word or before --port that makes it valid, as in "--listen 200 --port DEV RNG 0",
    // so it cannot be judged when it is read.
    std::vector<const OptionInfo*> given;
    // Options come first; the first other argument says what to do. After a
    // command that takes no FIELD (a subcommand) options may follow too,
    // among its operands; after a frame's COMMAND every argument is a FIELD,
    // since a FIELD may begin with "-". "--" ends the options.
    std::optional<std::string_view> word;
    const ModeWord* mode = nullptr;
    std::vector<std::string_view> operands;
    bool optionsEnded = false;
    // Declared outside the loop because its final value marks where a frame's fields begin.
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // Only the first "--" is swallowed. A second one is an ordinary argument, so "script --
        // --" names a file called "--".
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        // A lone "-" is an operand once a subcommand has been read, as in "script -" for standard
        // input. Before that it counts as an option and is refused as unknown.
        const bool isOption = !optionsEnded && arg.starts_with("-") && !(word && arg == "-");
        if (!isOption) {
            // Only a subcommand gets here, since a frame's COMMAND leaves the loop as soon as it
            // is read. How many operands are allowed is checked at the end.
            if (word) {
                operands.push_back(arg);
                continue;
            }
            word = arg;
            mode = FindModeWord(arg);
            if (mode) continue;
            // The break below skips the loop's own increment, so the index is moved past the
            // COMMAND by hand. For "--port DEV RNG 0" it goes from 2 to 3 and the fields are "0";
            // with no fields it equals the argument count and the span taken later is empty.
            ++i;
            // A frame's COMMAND: its first FIELD may ask for its help, as no
            // command's first FIELD (a number) can mean "--help".
            if (i < args.size() && (std::string_view(args[i]) == "--help" ||
                                    std::string_view(args[i]) == "-h")) {
                // The word is checked before help is promised for it, so a misspelled command is
                // reported instead.
                if (!FindCommand(arg)) throw UsageError("unknown command " + QuoteArg(arg));
                options.help = true;
                options.helpFor = std::string(arg);
                return options;
            }
            break;
        }
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            // A word seen at this point is a subcommand, so the help is for that one. Without a
            // word helpFor is left as it was, and the help is not tied to a command.
            if (word) options.helpFor = std::string(*word);
            return options;
        }
        if (arg == "--version") {
            options.version = true;
            return options;
        }
        // "--name VALUE" or "--name=VALUE"; a switch takes no value.
        std::string_view name = arg;
        // Being optional, it keeps "--name=" (a value that is empty) apart from "--name" (no value
        // yet). The first becomes an empty string for SetOption to judge, the second takes the
        // next argument.
        std::optional<std::string_view> value;
        // The split is at the first "=", so "--expect=a=b" has the value "a=b".
        if (auto eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        const OptionInfo* option = FindOption(name);
        // A switch written with a value, such as "--json=1", is reported as unknown, and so is
        // "--help=x", which the exact comparisons above let through.
        if (!option || (option->value.empty() && value))
            throw UsageError("unknown option " + QuoteArg(arg));
        given.push_back(option);
        // --help and --version have returned by now, so these four are the switches left in the
        // table. A new switch needs a line here to have any effect.
        if (option->value.empty()) {
            if (name == "--wire") options.wire = true;
            if (name == "--timestamps") options.timestamps = true;
            if (name == "--json") options.json = true;
            if (name == "--tap") options.tap = true;
            continue;
        }
        // "[=VALUE]": the value only after "=", never the next argument.
        if (!value && option->value.starts_with("[")) value = "";
        if (!value) {
            // The next argument is taken whatever it looks like, even when it begins with "-".
            // That lets "--bright -5" reach the check of its value, and it also means "--port
            // --listen" takes "--listen" as the device name.
            if (i + 1 == args.size())
                throw UsageError("option " + std::string(name) + " needs a value");
            value = args[++i];
        }
        SetOption(options, name, *value);
    }
    if (!word) throw UsageError("missing COMMAND");
    // Compared after the loop so that --from and --to may come in either order. Equal bounds are a
    // range of one address. With the default end of 255, "--from 300" alone is refused until --to
    // is given too.
    if (options.scanFrom > options.scanTo)
        throw UsageError("--from " + std::to_string(options.scanFrom) + " is past --to " +
                         std::to_string(options.scanTo));

    // Starts out as a frame's COMMAND, printed or sent according to whether a port was named. A
    // subcommand replaces this with its own bit.
    unsigned use = options.port.empty() ? kPrint : kSend;
    if (mode) {
        options.mode = mode->mode;
        use = mode->use;
    }
    for (const OptionInfo* option : given) {
        // One shared bit is enough. --baud carries 2 + 4 + 8 + 64 = 78, which shares nothing with
        // kPrint (1) but does share kSend (2).
        if (option->use & use) continue;
        // Tested before the other messages because here adding --port is all that is missing, as
        // for --listen or --baud with a plain COMMAND.
        if (use == kPrint && (option->use & kSend))
            throw UsageError(std::string(option->name) + " needs --port");
        // An option of one way of running only: "--from needs scan".
        if (const std::string_view only = UseName(option->use); only != "COMMAND")
            throw UsageError(std::string(option->name) + " needs " + std::string(only));
        // Reached by options that belong to COMMAND or to several ways of running. "--wire" with a
        // port reads "cannot be used with --port", and "--addr" in a scan reads "cannot be used
        // with scan".
        throw UsageError(std::string(option->name) + " cannot be used with " +
                         (use == kSend ? "--port" : std::string(UseName(use))));
    }
    // Only these three subcommands require a port. decode, ports and script-from take none, and a
    // --port given to them was already refused by the loop above.
    if (options.port.empty() && (use == kScript || use == kMonitor || use == kScan))
        throw UsageError(std::string(UseName(use)) + " needs --port");
    // Needs both the port and the RS-485 setting, which may be given in either order, so it waits
    // until every option has been read.
    if (auto wrong = NetworkPortUsageProblem(options.port, options.rs485.enabled))
        throw UsageError("--port " + QuoteArg(options.port) + ": " + *wrong);

    // At most one of these two holds anything. For a frame the rest of the arguments are fields
    // and there are no operands; for a subcommand the loop ran to the end, so this span is empty.
    const std::span<const char* const> fields = args.subspan(i);
    const std::span<const std::string_view> rest(operands);
    switch (options.mode) {
        case Mode::Frame: {
            // The COMMAND is looked up only here, so a misplaced option before an unknown command
            // is reported first.
            const std::optional<Command> command = FindCommand(*word);
            if (!command) throw UsageError("unknown command " + QuoteArg(*word));
            options.command = *command;
            // Everything after the command is a field, even "" or "-5".
            options.fields.assign(fields.begin(), fields.end());
            CheckFields(options.command, options.fields);
            break;
        }
        case Mode::Script:
        case Mode::ScriptFrom: {
            const std::string name(UseName(use));
            // An empty name is treated as a missing one, while "-" passes and is stored as it is.
            if (rest.empty() || rest[0].empty())
                throw UsageError(name + " needs FILE (- for standard input)");
            // The message quotes the second operand, the first one that is too many.
            if (rest.size() > 1)
                throw UsageError(name + " takes one FILE, got " + QuoteArg(rest[1]));
            options.scriptFile = std::string(rest[0]);
            break;
        }
        default:
            // Covers monitor, decode, ports and scan, none of which takes an operand.
            if (!rest.empty())
                throw UsageError(std::string(UseName(use)) + " takes no arguments, got " +
                                 QuoteArg(rest[0]));
            break;
    }
    return options;
}

namespace {

// Adds `words` to `out`, breaking lines before 80 columns; continuation lines
// start with `indent` blanks.
void AppendWrapped(std::string& out, const std::vector<std::string>& words, std::size_t indent) {
    std::size_t column = 0;
    for (std::size_t k = 0; k < words.size(); ++k) {
        // The 1 is the blank that would go before the word. At column 70 a word of 8 still fits
        // (70 + 1 + 8 = 79) and one of 9 moves to the next line. The first word is never moved,
        // and a word too long for a line stays whole.
        if (k > 0 && column + 1 + words[k].size() > 79) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (k > 0) {
            out += ' ';
            ++column;
        }
        out += words[k];
        column += words[k].size();
    }
    out += '\n';
}

void AppendSynopsis(std::string& out, unsigned use, std::string_view what, bool first) {
    // Both openings are 19 characters long, so with the blank after them the first option starts
    // where the indent of 20 puts the continuation lines.
    std::vector<std::string> words{first ? "Usage: brevikon-cli" : "       brevikon-cli"};
    // Shown without brackets because it is required in these forms, which is why the loop below
    // leaves --port out.
    if (use & kOnPort) words.emplace_back("--port DEV");
    for (const OptionInfo& option : kOptions) {
        if (!(option.use & use) || option.name == "--help" || option.name == "--version" ||
            option.name == "--port") continue;
        std::string text(option.name);
        // Gives "[--baud N]" for a required value and "[--rs485[=SETTINGS]]" for an optional one.
        if (!option.value.empty())
            text += (option.value.starts_with("[") ? "" : " ") + std::string(option.value);
        words.push_back("[" + text + "]");
    }
    // Added as a single word, so the line is never broken inside "COMMAND [FIELD...]".
    words.emplace_back(what);
    AppendWrapped(out, words, 20);
}

// The table's entries of the options that `use` takes, one or more lines
// each, the text from column 21.
void AppendOptions(std::string& out, unsigned use) {
    for (const OptionInfo& option : kOptions) {
        if (!(option.use & use)) continue;
        std::string head = "  " + std::string(option.name);
        if (!option.value.empty())
            head += (option.value.starts_with("[") ? "" : " ") + std::string(option.value);
        std::string_view help = option.help;
        bool firstLine = true;
        // The second condition gives an option with empty help text one pass, so its name is still
        // printed.
        while (!help.empty() || firstLine) {
            const std::size_t nl = help.find('\n');
            const std::string_view line = help.substr(0, nl);
            // When no newline is left, the line above took all the remaining text and this empties
            // it, which ends the loop.
            help = nl == std::string_view::npos ? std::string_view() : help.substr(nl + 1);
            // A head longer than 19 characters leaves no blank before the text, so it gets a line
            // of its own; --time with its quoted format is 30 long. Clearing it also keeps the
            // subtraction below from wrapping around, since sizes are unsigned. "  --bright POS"
            // is 14 long and gets 6 blanks.
            if (firstLine && head.size() > 19) {
                out += head + "\n";
                head.clear();
            }
            out += (firstLine ? head : std::string()) +
                   std::string(20 - (firstLine ? head.size() : 0), ' ') + std::string(line) + "\n";
            firstLine = false;
        }
    }
}

// A subcommand's part of the whole help: from its line "  WORD ..." to the
// next such line (the parts are indented further) or a blank line.
std::string Description(const std::string& usage, std::string_view word) {
    // The leading newline ties the match to the start of a line, so the same word inside a
    // sentence or a usage line is not found.
    const std::string head = "\n  " + std::string(word);
    std::size_t start = usage.find(head);
    // The character after the word has to end it. Otherwise a search for "script" could stop at
    // "script-from", where a "-" follows. With no match at all the result is empty.
    while (start != std::string::npos && usage.size() > start + head.size() &&
           usage[start + head.size()] != ' ' && usage[start + head.size()] != '\n')
        start = usage.find(head, start + 1);
    if (start == std::string::npos) return {};
    // Steps over the newline that was part of the search text, so the part begins with its own
    // line.
    ++start;
    std::size_t end = start;
    do {
        // The first pass takes the heading line whatever follows it. Later passes go on while a
        // line begins with three blanks, so a heading with two blanks or an empty line ends the
        // part. The text has to end in a newline for this search to succeed on the last line.
        end = usage.find('\n', end) + 1;
    } while (end < usage.size() && usage.compare(end, 3, "   ") == 0);
    return usage.substr(start, end - start);
}

}  // namespace

// Serves the help of one word. Subcommands are tried first and anything else has to be a frame's
// COMMAND; a word that is neither is a usage error. Case does not matter for a subcommand, and the
// text shows it as the table spells it.
std::string CommandUsageText(std::string_view word) {
    std::string out;
    if (const ModeWord* m = FindModeWord(word)) {
        AppendSynopsis(
            out, m->use,
            std::string(m->word) + (m->operands.empty() ? "" : " ") + std::string(m->operands),
            true);
        // The description is cut out of the whole help instead of being kept twice, so it changes
        // along with UsageText.
        out += "\n" + Description(UsageText(), m->word) + "\nOptions (before or after " +
               std::string(m->word) + "; -- ends them):\n";
        AppendOptions(out, m->use);
        return out;
    }
    const std::optional<Command> command = FindCommand(word);
    if (!command) throw UsageError("unknown command " + QuoteArg(word));
    const CommandInfo& info = Info(*command);
    std::string form(info.caption);
    // The brackets are nested, not set side by side: fields INDEX and VALUE come out as "[INDEX
    // [VALUE]]", because a later field can be given only after the earlier ones. The line below
    // closes as many brackets as were opened here.
    for (std::size_t i = 0; i < info.fields().size(); ++i) form += " [" + FieldName(*command, i);
    form += std::string(info.fields().size(), ']');
    // Two forms are shown because printing and sending take different options; --wire appears only
    // in the first and --listen only in the second.
    AppendSynopsis(out, kPrint, form, true);
    AppendSynopsis(out, kSend, form, false);
    out += "\nPrints the frame of " + std::string(info.caption) +
           R"(: the log line (frame and [0D]), or with --wire the
exact bytes sent on the line (frame and a carriage return). With --port it
sends the frame and prints the replies as the log shows them.
)";
    // Left out for a command without fields, such as DT, where it would describe nothing.
    if (!info.fields().empty())
        out += R"(Every argument after the command is a FIELD, also one that is empty or starts
with "-"; a missing FIELD takes the box's initial text (15 for NEW_ADDRESS, 0
otherwise).
)";
    out += "\nOptions (before the command):\n";
    // The two bits together list every option of either form, each one once.
    AppendOptions(out, kPrint | kSend);
    return out;
}

std::string VersionText() {
    return std::string("brevikon-cli ") + BREVIKON_VERSION + "\n";
}

// The usage lines and the option list come from the tables, while the descriptions are fixed text.
// Description reads the result back, so the layout of that text matters to the help of a single
// subcommand.
std::string UsageText() {
    std::string out;
    AppendSynopsis(out, kPrint, "COMMAND [FIELD...]", true);
    AppendSynopsis(out, kSend, "COMMAND [FIELD...]", false);
    // A subcommand gets its usage line from its table row alone, in the order of the table.
    for (const ModeWord& m : kModeWords)
        AppendSynopsis(
            out, m.use,
            std::string(m.word) + (m.operands.empty() ? "" : " ") + std::string(m.operands), false);
    out += R"(
Prints the frame of one display-board command: the log line (frame and [0D]),
or with --wire the exact bytes sent on the line (frame and a carriage return).
With --port it sends the frame and prints the replies as the log shows them.

Options (before COMMAND; after a subcommand's word too; -- ends them):
)";
    // Every bit is set, so every row of the table is printed, including options that belong to one
    // subcommand.
    AppendOptions(out, kAll);
    // Subcommand headings have to keep exactly two blanks before the word, and the lines under
    // them at least three, or Description will miss a part or cut it short. A new subcommand needs
    // its own part here as well as a row in kModeWords; without it, its help shows no description.
    out += R"(
Commands (case-insensitive) and their FIELDs, in order:
  RNUM EENUM NVNUM EECONST   INDEX VALUE
  RNG EENG NVNG EECONSTG     INDEX
  RSTR RSTRS NVSTR EESTR     INDEX PROFILE TEXT
  Mode                       MODE
  SetCfg                     NEW_ADDRESS NEW_MODE
  DT Bright RST              (none)
Every argument after COMMAND is a FIELD, also one that is empty or starts
with "-". Numbers are read as the window reads its boxes; a missing FIELD
takes the box's initial text (15 for NEW_ADDRESS, 0 otherwise). A FIELD
cannot hold a line break or a NUL, and a TEXT only characters Windows-1251
has. A
number that ends before its FIELD does (5x, or after a no-break space) is
read as far as it goes, with a warning on standard error.

  script FILE   run the script FILE (- for standard input) on the port and
                print the transcript: sent frames and received lines in the
                order they happened. One step a line:
                  COMMAND FIELD...        send a frame, as on the command line
                  expect REGEX [within MS]
                                          wait (default 1000 ms) for a line
                                          received since the last COMMAND that
                                          REGEX (RE2 syntax, no back-references
                                          or look-arounds) matches anywhere in
                                          the whole line, as it is shown;
                                          replies are matched by the time they
                                          come, so a late reply to an earlier
                                          frame counts too
                  refute REGEX [within MS]
                                          pass when no line received since the
                                          last COMMAND matches REGEX within MS
                                          (default 1000 ms); fail at once when
                                          one does
                  forbid REGEX            from here on, fail the run at once on
                                          any received line REGEX matches
                                          (an error reply, whenever it comes)
                  wait MS                 keep listening MS milliseconds
                  drain [MS [within MAX]] listen until the line has been quiet
                                          MS milliseconds (default 100); what
                                          came is shown and matched by nothing;
                                          fails when the line has not gone
                                          quiet within MAX (default 10 x MS,
                                          at least 5000)
                  test NAME               a heading: names the checks under it
                                          in the transcript and the reports
                  addr TEXT, proto VARIANT, bright POS
                                          change --addr, --proto, --bright
                                          (Bright alone sends the command)
                Blanks split a line; "double quotes" keep blanks, and in them
                \" and \\ stand for " and \. Blank lines and lines beginning
                with # are skipped, and so is a leading byte-order mark. A
                script is UTF-8 text of at most 16 MiB; a REGEX has at most
                1000 bytes and 1 MiB compiled, the steps and distinct
                patterns of a script take at most 32 MiB together, and what
                is compiled while it is checked at most 524288 instructions
                (about half a second). A heavy pattern known to fit (such as
                \pL{20}) is compiled when the run comes to it, at most
                16777216 instructions in a run. The whole script is checked
                first: one with no step, or with a NUL byte, is a usage
                error; one that checks nothing (no expect, refute or forbid)
                is warned of, and its report has one case, the run.
  monitor       print every line the port receives, a frame with its
                decoding, until interrupted (Ctrl+C ends it with status 0,
                and so does a reader that closes the output pipe)
  decode        read log lines (or raw frames) from standard input, one JSON
                object per line; [XX] stands for the byte XX (a reader that
                closes the output pipe ends it, with the status of the lines
                read so far)
  ports         list the serial ports, one per line
  scan          find the boards on the line: send the probe (RNG 0 unless
                --probe) to each address from --from to --to and listen
                for replies. An address that answered is probed once more
                once the line has been quiet (no probe sent, no byte
                heard) for four waits, at least 200 ms: no late reply to
                an earlier probe can pass for its answer. It prints a line for each
                address that answered: the address as the frame writes it
                (two hexadecimal digits or more), its replies as the log
                shows them, and what they make of it:
                  0F OK[0D]               a board: one reply, the same again,
                                          as --expect has it
                  (unexpected)            the same reply twice, not as
                                          --expect has it (another variant
                                          or device)
                  (collision)             two or more replies to a probe, or
                                          another reply the second time: more
                                          than one board at the address
                  (late or stray: not repeated)
                                          the second probe got nothing in
                                          the wait: a late reply to an
                                          earlier address, a board slower
                                          than the wait, or noise
                  (not confirmed: WHY)    the scan ended before the second
                                          probe was answered, or the line
                                          was never quiet for it
                Lines that waited before a probe, or came within one more
                wait after the last, belong to no address:
                  -- LINE  (late or stray: after the wait at 0F)
                An echo of the probe is no reply. Then a summary: addresses
                tried, answered, boards confirmed, unexpected, collisions,
                late or stray replies, the time taken, and (interrupted) or
                (port failed) when it ended so. The wait at each address
                is the probe's and a 32-byte reply's time on the line at
                the rate (10 bits a byte), 25 ms and the --rs485 delays
                before and after sending, unless --within; it lasts while
                bytes keep coming until the line has been quiet 4 bytes'
                time and 5 ms, up to twice the wait. Progress is shown on
                standard error while it is a terminal. Status: 0
                every address that answered is a board as expected; 3 an
                unexpected reply, a collision or a late or stray reply (a
                longer --within helps a slow board); 1 the port failed
                (what was found is printed first); 130 Ctrl+C, with what
                was found; a reader that closes the output pipe ends it at
                once, status 0
  script-from FILE
                print a script made from the log FILE (- for standard input)
                that the window saved (Save As, with or without times, or a
                Log to File session file): each frame sent (a line that
                begins with ":") becomes its command, with addr, proto and
                bright where they change; each line received an expect of
                exactly that line, within twice its logged reply time and
                100 ms (at least 500 ms) where the log has times. A frame
                that does not decode, or does not build again the same, stays
                a comment with the reason, said on standard error too; so do
                lines received before any frame or after such a frame. A
                received line longer than a REGEX may be becomes an expect
                of its start, said on standard error. Lines of any length
                are read in a bounded memory.

On a port, input that waited before the port was opened is discarded. Every
line shown has its bytes below 0x20, 0x7F and 0x98 (which Windows-1251
leaves unassigned) as [XX], as the window's log writes them; a received
line is cut after 1 MiB received (marked so, the rest up to its CR left
out). A write that runs out of time (1000 ms + 100 ms a byte) is a port
failure;
before closing, brevikon-cli waits up to 1000 ms for what it sent to leave
the port. A stop signal that was ignored when brevikon-cli started (nohup)
stays ignored.

A script's reports: --junit FILE writes JUnit XML (a test suite for the run,
a test case for each expect, refute and forbid, the transcript as its
system-out); --tap prints TAP on standard output instead of the transcript.
A failed check is a failure, a port failure or a signal an error. Before
the script is read, a report saying the run did not finish replaces any
earlier one, and the run's report replaces it at the end, so a killed run
never leaves an earlier pass; temporary files a killed run left beside it
are removed by the next. A link is followed to its file; a FIFO, a device
or standard output is written straight, never replaced; the script itself
or the port is refused. A run holds its --junit FILE to its end: a second
run naming the same file is refused (status 1) and leaves it as it is. SIGINT, SIGTERM and SIGHUP end a run within a second, also one
blocked on its own output, with the reports written. With --timestamps a received line also
shows the milliseconds since the last frame was sent ("+12 ms").

Exit status: 0 done, 1 port or output failure, 2 usage error, 3 a check
failed (an expect ran out of time, a refute found a line, a drain found no
quiet, decode met a line that is not a right frame, scan's map is not sure);
128 + N when signal N ended a session on a port (monitor: SIGINT 0).
)";
    return out;
}

}  // namespace brevikon::cli
