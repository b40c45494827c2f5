#include "cli/cli_args.h"

#include <charconv>
#include <chrono>
#include <string_view>

namespace brevikon::cli {

namespace {

// Echoes an argument in a message, kept on one line.
std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
    return out + "\"";
}

// The whole text as a decimal integer (optional '-'), nothing else around it.
template <typename Int>
std::optional<Int> ParseInteger(std::string_view text) {
    Int value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

TProtoVariant ParseProto(std::string_view text) {
    static constexpr std::string_view kNames[] = {"NONE", "ZARVO_CS8", "ZARVO_NO_CS",
                                                  "ZARVO_CRC16"};
    for (std::size_t i = 0; i < std::size(kNames); ++i)
        if (EqualsIgnoringCase(text, kNames[i])) return static_cast<TProtoVariant>(i);
    // Any other integer is a valid variant too: it sends frames without a trailer.
    if (auto value = ParseInteger<std::int32_t>(text)) return *value;
    throw UsageError(
        "--proto must be NONE, ZARVO_CS8, ZARVO_NO_CS, ZARVO_CRC16 or an integer, not " +
        Quote(text));
}

std::int32_t ParseBright(std::string_view text) {
    auto value = ParseInteger<std::int32_t>(text);
    if (!value || *value < 0 || *value > 101)
        throw UsageError("--bright must be a slider position from 0 to 101, not " + Quote(text));
    return *value;
}

// "YYYY-MM-DD HH:MM:SS", a real date and time of the years 1601 to 9999.
LocalTime ParseTime(std::string_view text) {
    const UsageError error(
        "--time must be a valid \"YYYY-MM-DD HH:MM:SS\" of the years 1601 to 9999, not " +
        Quote(text));
    static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
    if (text.size() != kShape.size()) throw error;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) throw error;
    }
    auto number = [&](std::size_t pos, std::size_t len) {
        return *ParseInteger<int>(text.substr(pos, len));
    };
    LocalTime t{number(0, 4),  number(5, 2),  number(8, 2),
                number(11, 2), number(14, 2), number(17, 2)};
    const std::chrono::year_month_day date{std::chrono::year{t.year},
                                           std::chrono::month{static_cast<unsigned>(t.month)},
                                           std::chrono::day{static_cast<unsigned>(t.day)}};
    if (t.year < 1601 || !date.ok() || t.hour > 23 || t.minute > 59 || t.second > 59) throw error;
    return t;
}

// One of the setup dialog's rates ("Custom" is no rate).
TBaudRate ParseBaud(std::string_view text) {
    TBaudRate rate = br9600;
    if (text == "Custom" || !StrToBaudRate(text, rate)) {
        std::string list;
        for (std::string_view item : BaudRateItems())
            if (item != "Custom") list += (list.empty() ? "" : ", ") + std::string(item);
        throw UsageError("--baud must be one of " + list + ", not " + Quote(text));
    }
    return rate;
}

int ParseListen(std::string_view text) {
    auto value = ParseInteger<int>(text);
    if (!value || *value < 0)
        throw UsageError("--listen must be a number of milliseconds, not " + Quote(text));
    return *value;
}

}  // namespace

CliOptions ParseArgs(std::span<const char* const> args) {
    CliOptions options;
    bool baudGiven = false;
    bool listenGiven = false;
    std::size_t i = 0;
    // Options come first; the first other argument is the command.
    for (; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (!arg.starts_with("-")) break;
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return options;
        }
        if (arg == "--wire") {
            options.wire = true;
            continue;
        }
        // An option with a value: "--name VALUE" or "--name=VALUE".
        std::string_view name = arg;
        std::optional<std::string_view> value;
        if (auto eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        if (name != "--addr" && name != "--proto" && name != "--bright" && name != "--time" &&
            name != "--port" && name != "--baud" && name != "--listen")
            throw UsageError("unknown option " + Quote(arg));
        if (!value) {
            if (i + 1 == args.size())
                throw UsageError("option " + std::string(name) + " needs a value");
            value = args[++i];
        }
        if (name == "--addr")
            options.addrText = std::string(*value);
        else if (name == "--proto")
            options.proto = ParseProto(*value);
        else if (name == "--bright")
            options.brightPosition = ParseBright(*value);
        else if (name == "--port") {
            if (value->empty()) throw UsageError("--port needs a device name");
            options.port = std::string(*value);
        }
        else if (name == "--baud") {
            options.baud = ParseBaud(*value);
            baudGiven = true;
        } else if (name == "--listen") {
            options.listenMs = ParseListen(*value);
            listenGiven = true;
        } else
            options.time = ParseTime(*value);
    }
    if (options.port.empty() && (baudGiven || listenGiven))
        throw UsageError(std::string(baudGiven ? "--baud" : "--listen") + " needs --port");
    if (!options.port.empty() && options.wire) throw UsageError("--wire cannot be used with --port");
    if (i == args.size()) throw UsageError("missing COMMAND");
    const std::optional<Command> command = FindCommand(args[i]);
    if (!command) throw UsageError("unknown command " + Quote(args[i]));
    options.command = *command;
    // Everything after the command is a field, even "" or "-5".
    options.fields.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    const CommandInfo& info = Info(*command);
    if (options.fields.size() > info.fields().size())
        throw UsageError(std::string(info.caption) + " takes at most " +
                         std::to_string(info.fields().size()) + " FIELD(s), got " +
                         std::to_string(options.fields.size()));
    return options;
}

std::string UsageText() {
    return R"(Usage: brevikon-cli [OPTIONS] COMMAND [FIELD...]
Prints the frame of one display-board command: the log line (frame and [0D]),
or with --wire the exact bytes sent on the line (frame and a carriage return).

Options (before COMMAND):
  --addr TEXT       text of the board address box (default 15)
  --proto VARIANT   NONE, ZARVO_CS8, ZARVO_NO_CS, ZARVO_CRC16 or an integer
                    variant value (default ZARVO_CS8)
  --bright POS      brightness slider position 0 to 101, 101 = auto (default 101)
  --time "YYYY-MM-DD HH:MM:SS"
                    local date and time for DT (default: now)
  --wire            write the wire bytes instead of the log line
  --port DEV        send the frame through the serial port DEV (COMn for
                    /dev/ttyS(n-1), a path, or a name under /dev) at 9600 bit/s,
                    8 data bits, no parity, 1 stop bit, no flow control, DTR
                    and RTS inactive; print the log line, then every line
                    received (as the log shows it) until the listening time
                    is over
  --baud N          with --port: the rate, one of 110 300 600 1200 2400 4800
                    9600 14400 19200 38400 56000 57600 115200 128000 256000
  --listen MS       with --port: milliseconds to wait for replies (default 500)
  --help            show this help

Commands (case-insensitive) and their FIELDs, in order:
  RNUM EENUM NVNUM EECONST   INDEX VALUE
  RNG EENG NVNG EECONSTG     INDEX
  RSTR RSTRS NVSTR EESTR     INDEX PROFILE TEXT
  Mode                       MODE
  SetCfg                     NEW_ADDRESS NEW_MODE
  DT Bright RST              (none)
Every argument after COMMAND is a FIELD, also one that is empty or starts
with "-". Numbers are read as the window reads its boxes; a missing FIELD
takes the box's initial text (15 for NEW_ADDRESS, 0 otherwise).

Exit status: 0 done, 1 output or port failed, 2 usage error.
)";
}

}  // namespace brevikon::cli
