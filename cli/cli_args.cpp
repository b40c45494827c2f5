// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_args.h"

#include <charconv>
#include <chrono>

#include "cli/cli_text.h"
#include "link/rs485.h"

namespace brevikon::cli {

namespace {

// Where an option may be used: one bit per way of running.
enum Use : unsigned {
    // The values are single bits, so an option's use can be a mask of several and ParseArgs tests
    // it with one &.
    kPrint = 1,    // COMMAND without --port
    kSend = 2,     // COMMAND with --port
    kScript = 4,   // script FILE
    kMonitor = 8,  // monitor
    kDecode = 16,  // decode
    kPorts = 32,   // ports
    // The sum of the six bits above, 1 + 2 + 4 + 8 + 16 + 32; a new way of running has to be added
    // here as well.
    kAll = 63,
    kFrame = kPrint | kSend | kScript,  // options that shape frames
    kOnPort = kSend | kScript | kMonitor,
};

// A value that starts with "[" is optional and is taken only after "="; both the parser and the
// help text test for that bracket.
struct OptionInfo {
    std::string_view name;
    std::string_view value;  // the value's name; empty for a switch
    std::string_view help;   // lines apart by '\n'
    unsigned use;
};

// Every option, in the order --help shows them.
constexpr OptionInfo kOptions[] = {
    {"--addr", "TEXT", "text of the board address box (default 15)", kFrame},
    {"--proto", "VARIANT",
     "NONE, ZARVO_CS8, ZARVO_NO_CS, ZARVO_CRC16 or an integer\n"
     "variant value (default ZARVO_CS8)",
     kFrame},
    {"--bright", "POS", "brightness slider position 0 to 101, 101 = auto\n(default 101)", kFrame},
    {"--time", "\"YYYY-MM-DD HH:MM:SS\"", "local date and time for DT (default: now)", kFrame},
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
     "separated: rts-on-send=0|1 (default 1), rts-after-send=\n"
     "0|1 (default 0), delay-before=MS, delay-after=MS,\n"
     "rx-during-tx; on Windows only the default RTS levels\n"
     "and no delays",
     kOnPort},
    {"--listen", "MS", "with --port and COMMAND: milliseconds to wait for replies\n(default 500)",
     kSend},
    {"--timestamps", "", "with --port: the local time, to the millisecond, before\neach line",
     kOnPort},
    {"--json", "", "with monitor: print decode's JSON objects instead of lines", kMonitor},
    {"--help", "", "show this help (also -h)", kAll},
};

// The match is exact and case-sensitive, on the name without "=VALUE". The pointer leads into the
// constant table, so ParseArgs can keep it.
const OptionInfo* FindOption(std::string_view name) {
    for (const OptionInfo& option : kOptions)
        if (option.name == name) return &option;
    return nullptr;
}

// `use` must be a single bit, because UseName finds the word by equality, not by mask. `operands`
// serves only the synopsis in --help.
struct ModeWord {
    std::string_view word;
    Mode mode;
    unsigned use;
    std::string_view operands;
};
// Mode::Frame has no entry: it is what remains when the word matches none of these. The order here
// is the order of the synopsis lines.
constexpr ModeWord kModeWords[] = {
    {"script", Mode::Script, kScript, "FILE"},
    {"monitor", Mode::Monitor, kMonitor, ""},
    {"decode", Mode::Decode, kDecode, ""},
    {"ports", Mode::Ports, kPorts, ""},
};

// The whole text as a decimal integer (optional '-'), nothing else around it.
template <typename Int>
std::optional<Int> ParseInteger(std::string_view text) {
    Int value{};
    // from_chars takes no leading blank and no "+", and reports an empty text or a value outside
    // Int through ec. "12x" parses but leaves `end` before the "x", so the second test refuses it.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "YYYY-MM-DD HH:MM:SS", a real date and time of the years 1601 to 9999.
LocalTime ParseTime(std::string_view text) {
    // Built before the checks so that every failure below throws the same message.
    const UsageError error(
        "--time must be a valid \"YYYY-MM-DD HH:MM:SS\" of the years 1601 to 9999, not " +
        QuoteArg(text));
    // Each "d" stands for a digit, and every other character must appear as it is. The loop has to
    // pass before `number` is used.
    static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
    if (text.size() != kShape.size()) throw error;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) throw error;
    }
    auto number = [&](std::size_t pos, std::size_t len) {
        // Dereferenced without a test: the shape check has left only digits here, and at most four
        // of them, so the parse cannot fail.
        return *ParseInteger<int>(text.substr(pos, len));
    };
    LocalTime t{number(0, 4),  number(5, 2),  number(8, 2),
                number(11, 2), number(14, 2), number(17, 2)};
    // ok() knows month lengths and leap years: 2023-02-29 is refused, 2024-02-29 is accepted, and
    // so are months and days of 00 refused.
    const std::chrono::year_month_day date{std::chrono::year{t.year},
                                           std::chrono::month{static_cast<unsigned>(t.month)},
                                           std::chrono::day{static_cast<unsigned>(t.day)}};
    // The upper limit of 9999 needs no test, since the shape allows four digits for the year. A
    // leap second (60) is refused.
    if (t.year < 1601 || !date.ok() || t.hour > 23 || t.minute > 59 || t.second > 59) throw error;
    return t;
}

// One of the setup dialog's rates ("Custom" is no rate).
TBaudRate ParseBaud(std::string_view text) {
    TBaudRate rate = br9600;
    // "Custom" is tested first, so it is refused whatever StrToBaudRate makes of it.
    if (text == "Custom" || !StrToBaudRate(text, rate)) {
        std::string list;
        // The comma depends on whether the list has text yet, not on the item's position, so
        // leaving out "Custom" cannot put a stray comma in front.
        for (std::string_view item : BaudRateItems())
            if (item != "Custom") list += (list.empty() ? "" : ", ") + std::string(item);
        throw UsageError("--baud must be one of " + list + ", not " + QuoteArg(text));
    }
    return rate;
}

// 0 is allowed. A number too large for int gets the same message as text that is no number.
int ParseListen(std::string_view text) {
    auto value = ParseInteger<int>(text);
    if (!value || *value < 0)
        throw UsageError("--listen must be a number of milliseconds, not " + QuoteArg(text));
    return *value;
}

// Stores the value of an option that takes one; switches are set in ParseArgs itself. A name
// without a branch here is passed over silently, so a new table entry with a value needs its
// branch too. When an option with a single value is repeated, the last one counts.
void SetOption(CliOptions& options, std::string_view name, std::string_view value) {
    if (name == "--addr") {
        options.addrText = std::string(value);
    } else if (name == "--proto") {
        options.proto = ParseProto(value, name);
    } else if (name == "--bright") {
        options.brightPosition = ParseBright(value, name);
    } else if (name == "--time") {
        options.time = ParseTime(value);
    } else if (name == "--port") {
        // An empty port means "print only" in CliOptions, so "--port=" would otherwise turn a send
        // into a print without a word.
        if (value.empty()) throw UsageError("--port needs a device name");
        options.port = std::string(value);
    } else if (name == "--baud") {
        options.baud = ParseBaud(value);
    } else if (name == "--rs485") {
        // Both calls return a message only if something is wrong. The limits are checked on the
        // settings the first call has read, so the order matters. A bare --rs485 arrives here with
        // an empty value.
        if (auto wrong = ParseRs485Settings(value, options.rs485))
            throw UsageError("--rs485: " + *wrong);
        if (auto wrong = TComPort::Rs485Limits(options.rs485))
            throw UsageError("--rs485: " + *wrong);
    } else if (name == "--listen") {
        options.listenMs = ParseListen(value);
    }
}

// What the way of running is called in a message.
std::string_view UseName(unsigned use) {
    // kPrint and kSend are not in the table, so both end up as "COMMAND".
    for (const ModeWord& m : kModeWords)
        if (m.use == use) return m.word;
    return "COMMAND";
}

}  // namespace

TProtoVariant ParseProto(std::string_view text, std::string_view what) {
    // The position in this list is the variant's value, so the order must not change:
    // "zarvo_no_cs" is found at index 2 and gives the same result as "2".
    static constexpr std::string_view kNames[] = {"NONE", "ZARVO_CS8", "ZARVO_NO_CS",
                                                  "ZARVO_CRC16"};
    for (std::size_t i = 0; i < std::size(kNames); ++i)
        if (EqualsIgnoringCase(text, kNames[i])) return static_cast<TProtoVariant>(i);
    // Any other integer is a valid variant too: it sends frames without a trailer.
    if (auto value = ParseInteger<std::int32_t>(text)) return *value;
    throw UsageError(std::string(what) +
                     " must be NONE, ZARVO_CS8, ZARVO_NO_CS, ZARVO_CRC16 or an integer, not " +
                     QuoteArg(text));
}

// Both ends are included: 0 and 101 pass, -1 and 102 do not.
std::int32_t ParseBright(std::string_view text, std::string_view what) {
    auto value = ParseInteger<std::int32_t>(text);
    if (!value || *value < 0 || *value > 101)
        throw UsageError(std::string(what) + " must be a slider position from 0 to 101, not " +
                         QuoteArg(text));
    return *value;
}

// Too few fields are no error here, and the values themselves are not looked at; only the count
// and line breaks are checked.
void CheckFields(Command command, std::span<const std::string> fields) {
    const CommandInfo& info = Info(command);
    if (fields.size() > info.fields().size())
        throw UsageError(std::string(info.caption) + " takes at most " +
                         std::to_string(info.fields().size()) + " FIELD(s), got " +
                         std::to_string(fields.size()));
    // A line break would end the frame on the wire in the middle of the field.
    for (const std::string& field : fields)
        if (field.find_first_of("\r\n") != std::string::npos)
            throw UsageError("a FIELD cannot hold a line break (CR or LF): " + QuoteArg(field));
}

// Works in three steps: read the options, let the next word decide the way of running, then check
// the options and the remaining arguments against it. Nothing is returned until all have passed,
// except for --help.
CliOptions ParseArgs(std::span<const char* const> args) {
    CliOptions options;
    // Kept for a second pass, because whether an option fits depends on the word after the options
    // and on --port, which may come later than the option itself.
    std::vector<const OptionInfo*> given;
    std::size_t i = 0;
    // Options come first; the first other argument says what to do.
    for (; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // "--" is skipped and ends the options, so the word after it is taken as the command even
        // if it starts with "-".
        if (arg == "--") {
            ++i;
            break;
        }
        // A lone "-" counts as an option here and is refused as unknown. As script's FILE it comes
        // after the word, which this loop does not reach.
        if (!arg.starts_with("-")) break;
        // Returns at once: later arguments are not read and the options before it are not checked
        // for fit, though a bad value among them has already thrown.
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return options;
        }
        // "--name VALUE" or "--name=VALUE"; a switch takes no value.
        std::string_view name = arg;
        std::optional<std::string_view> value;
        // Only the first "=" splits, so a value may hold more of them: "--rs485=rts-on-send=0"
        // gives the name "--rs485" and the value "rts-on-send=0".
        if (auto eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        const OptionInfo* option = FindOption(name);
        // A switch with "=" fails even if nothing follows it ("--wire="), since `value` is then
        // set, though empty.
        if (!option || (option->value.empty() && value))
            throw UsageError("unknown option " + QuoteArg(arg));
        given.push_back(option);
        // A new switch needs its line here; without one it would be accepted and have no effect.
        if (option->value.empty()) {
            if (name == "--wire") options.wire = true;
            if (name == "--timestamps") options.timestamps = true;
            if (name == "--json") options.json = true;
            continue;
        }
        // "[=VALUE]": the value only after "=", never the next argument.
        if (!value && option->value.starts_with("[")) value = "";
        // The next argument is taken whatever it looks like, so "--addr --wire" makes "--wire" the
        // address text and does not set the switch.
        if (!value) {
            if (i + 1 == args.size())
                throw UsageError("option " + std::string(name) + " needs a value");
            value = args[++i];
        }
        SetOption(options, name, *value);
    }
    // Reached with no arguments, with options alone, or with "--" at the end.
    if (i == args.size()) throw UsageError("missing COMMAND");
    // The increment leaves `i` at the first argument after the word, where `rest` begins.
    const std::string_view word = args[i++];

    // The default for a word that is no mode word; options.mode then stays Mode::Frame, and only
    // the port tells printing from sending.
    unsigned use = options.port.empty() ? kPrint : kSend;
    for (const ModeWord& m : kModeWords)
        if (EqualsIgnoringCase(word, m.word)) {
            options.mode = m.mode;
            use = m.use;
        }
    // The first option given that does not fit is the one reported. Without a port, --timestamps
    // (mask 14, which holds kSend) is told it needs --port, while --json (mask 8) is told it
    // cannot be used with COMMAND.
    for (const OptionInfo* option : given) {
        if (option->use & use) continue;
        if (use == kPrint && (option->use & kSend))
            throw UsageError(std::string(option->name) + " needs --port");
        throw UsageError(std::string(option->name) + " cannot be used with " +
                         (use == kSend ? "--port" : std::string(UseName(use))));
    }
    // decode and ports need no test for the opposite case: --port's mask lacks their bits, so the
    // loop above has refused it.
    if (options.port.empty() && (use == kScript || use == kMonitor))
        throw UsageError(std::string(UseName(use)) + " needs --port");

    const std::span<const char* const> rest = args.subspan(i);
    switch (options.mode) {
        case Mode::Frame: {
            // Looked up only now, so a misplaced option is reported before an unknown command.
            const std::optional<Command> command = FindCommand(word);
            if (!command) throw UsageError("unknown command " + QuoteArg(word));
            options.command = *command;
            // Everything after the command is a field, even "" or "-5".
            options.fields.assign(rest.begin(), rest.end());
            CheckFields(options.command, options.fields);
            break;
        }
        case Mode::Script:
            if (rest.empty()) throw UsageError("script needs FILE (- for standard input)");
            if (rest.size() > 1)
                throw UsageError("script takes one FILE, got " + QuoteArg(rest[1]));
            options.scriptFile = rest[0];
            if (options.scriptFile.empty())
                throw UsageError("script needs FILE (- for standard input)");
            break;
        // monitor, decode and ports. Each has a single bit in `use`, so UseName gives its own
        // word.
        default:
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
    // Words are never split, so one that holds blanks, such as "--port DEV", stays on one line,
    // and one that is too long runs over.
    std::size_t column = 0;
    for (std::size_t k = 0; k < words.size(); ++k) {
        // The 1 is the blank before the word. At column 70 a word of 8 ends at 79 and stays; one
        // of 9 would reach 80 and moves to the next line.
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
    // Both beginnings are 19 characters long; with the blank after them the first option starts at
    // column 20, the indent passed to AppendWrapped.
    std::vector<std::string> words{first ? "Usage: brevikon-cli" : "       brevikon-cli"};
    // Shown without brackets because these ways of running require the port; the loop below leaves
    // --port out so that it does not appear twice.
    if (use & kOnPort) words.emplace_back("--port DEV");
    for (const OptionInfo& option : kOptions) {
        if (!(option.use & use) || option.name == "--help" || option.name == "--port") continue;
        std::string text(option.name);
        // An optional value follows the name without a blank, as it must be typed:
        // "[--rs485[=SETTINGS]]".
        if (!option.value.empty())
            text += (option.value.starts_with("[") ? "" : " ") + std::string(option.value);
        words.push_back("[" + text + "]");
    }
    words.emplace_back(what);
    AppendWrapped(out, words, 20);
}

}  // namespace

std::string UsageText() {
    std::string out;
    AppendSynopsis(out, kPrint, "COMMAND [FIELD...]", true);
    AppendSynopsis(out, kSend, "COMMAND [FIELD...]", false);
    for (const ModeWord& m : kModeWords)
        AppendSynopsis(
            out, m.use,
            std::string(m.word) + (m.operands.empty() ? "" : " ") + std::string(m.operands), false);
    out += R"(
Prints the frame of one display-board command: the log line (frame and [0D]),
or with --wire the exact bytes sent on the line (frame and a carriage return).
With --port it sends the frame and prints the replies as the log shows them.

Options (before COMMAND or the word after them):
)";
    for (const OptionInfo& option : kOptions) {
        std::string head = "  " + std::string(option.name);
        if (!option.value.empty())
            head += (option.value.starts_with("[") ? "" : " ") + std::string(option.value);
        std::string_view help = option.help;
        bool firstLine = true;
        // firstLine makes the loop run at least once, so an option with an empty help text would
        // still show its name.
        while (!help.empty() || firstLine) {
            const std::size_t nl = help.find('\n');
            const std::string_view line = help.substr(0, nl);
            help = nl == std::string_view::npos ? std::string_view() : help.substr(nl + 1);
            // The help starts at column 20, so a longer head gets its own line. "  --proto
            // VARIANT" has 17 characters and is padded with 3 blanks; the head of --time has 30.
            // Without this test, 20 - head.size() would wrap around to a huge unsigned count.
            if (firstLine && head.size() > 19) {
                out += head + "\n";
                head.clear();
            }
            out += (firstLine ? head : std::string()) +
                   std::string(20 - (firstLine ? head.size() : 0), ' ') + std::string(line) + "\n";
            firstLine = false;
        }
    }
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
cannot hold a line break.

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
                  wait MS                 keep listening MS milliseconds
                  drain [MS]              listen until the line has been quiet
                                          MS milliseconds (default 100); what
                                          came is shown and matched by nothing
                  addr TEXT, proto VARIANT, bright POS
                                          change --addr, --proto, --bright
                                          (Bright alone sends the command)
                Blanks split a line; "double quotes" keep blanks, and in them
                \" and \\ stand for " and \. Blank lines and lines beginning
                with # are skipped; a leading byte-order mark is. The whole
                script is checked first.
  monitor       print every line the port receives, a frame with its
                decoding, until interrupted (Ctrl+C ends it with status 0,
                and so does a reader that closes the output pipe)
  decode        read log lines (or raw frames) from standard input, one JSON
                object per line; [XX] stands for the byte XX (a reader that
                closes the output pipe ends it with status 0)
  ports         list the serial ports, one per line

On a port, input that waited before the port was opened is discarded. Every
line shown has its bytes below 0x20, and 0x7F, as [XX]; a received line is
cut at 1 MiB (marked so, the rest up to its CR left out). A write that runs
out of time (1000 ms + 100 ms a byte) is a port failure; before closing,
brevikon-cli waits up to 1000 ms for what it sent to leave the port. A stop
signal that was ignored when brevikon-cli started (nohup) stays ignored.

Exit status: 0 done, 1 port or output failure, 2 usage error, 3 a check
failed (an expect ran out of time, decode met a line that is not a right
frame); 128 + N when signal N ended a session on a port (monitor: SIGINT 0).
)";
    return out;
}

}  // namespace brevikon::cli
