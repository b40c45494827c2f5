// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/board_args.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "link/net_name.h"
#include "link/rx_line.h"
#include "link/port_options.h"
#include "protocol/commands.h"

namespace brevikon::board {

namespace {

// Echoes an argument in a message, kept on one line.
std::optional<std::int32_t> ParseInt(std::string_view text) {
    // The whole text must be one decimal number: from_chars takes no leading space or plus sign,
    // reports a value outside 32 bits through ec, and stops early at a stray character, so "12x"
    // leaves end short of the text's end and gives no value.
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "N", or a list of addresses and ranges: "1,2,5-8,15".
std::vector<std::int32_t> ParseAddresses(std::string_view text) {
    // Built before the loop because both throws below use it; it quotes the whole list, not just
    // the item that failed.
    const UsageError error(
        "--addr must be a decimal 32-bit integer or a list of them and ranges A-B, apart by "
        "commas (1,2,5-8), not " +
        QuoteOption(text));
    std::vector<std::int32_t> addresses;
    // No loop condition: it ends by returning after the last item or by throwing.
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        // With no comma left, comma is npos and the length is huge, which substr cuts down to the
        // rest of the text.
        const std::string_view item = text.substr(start, comma - start);
        std::int64_t first = 0, last = 0;
        if (const auto one = ParseInt(item)) {
            first = last = *one;
        } else {
            // The dash after the first character: "-5" alone is a number.
            const std::size_t dash = item.find('-', 1);
            // "-5--3" splits at its second dash into -5 and -3. An empty item, as in "1,,2", finds
            // no dash and is refused here.
            if (dash == std::string_view::npos) throw error;
            const auto from = ParseInt(item.substr(0, dash));
            const auto to = ParseInt(item.substr(dash + 1));
            // "5-" fails on its empty right half and "8-5" on its order, while "5-5" passes as a
            // single address.
            if (!from || !to || *from > *to) throw error;
            first = *from;
            last = *to;
        }
        // Counted in 64 bits before anything is added, so the widest 32-bit range neither
        // overflows nor fills memory. The subtraction cannot wrap, since the list never grows past
        // kMaxBoards; once it is full, even one more address is refused.
        if (last - first + 1 > static_cast<std::int64_t>(kMaxBoards - addresses.size()))
            throw UsageError("--addr may name at most " + std::to_string(kMaxBoards) +
                             " boards, not " + QuoteOption(text.substr(0, 40)));
        // The 64-bit counter can step past a last address of 2147483647, where a 32-bit one would
        // overflow.
        for (std::int64_t a = first; a <= last; ++a)
            addresses.push_back(static_cast<std::int32_t>(a));
        if (comma == std::string_view::npos) return addresses;
        // After a trailing comma, start equals the text's size; substr then gives an empty item,
        // so "1," is an error.
        start = comma + 1;
    }
}

TBaudRate ParseBaud(std::string_view text) {
    if (const auto rate = BaudRateOption(text)) return *rate;
    throw UsageError("--baud must be one of " + BaudRateChoices() + ", not " + QuoteOption(text));
}

std::optional<TProtoVariant> ParseProto(std::string_view text) {
    // No value means no single variant was chosen, the same as leaving --proto out.
    if (EqualsIgnoringCase(text, "any")) return std::nullopt;
    // The position here is cast to TProtoVariant, so the order must follow that enum's values. The
    // message below and the usage text list the same names by hand.
    static constexpr std::string_view kNames[] = {"NONE", "ZARVO_CS8", "ZARVO_NO_CS",
                                                  "ZARVO_CRC16"};
    for (std::size_t i = 0; i < std::size(kNames); ++i)
        if (EqualsIgnoringCase(text, kNames[i])) return static_cast<TProtoVariant>(i);
    throw UsageError("--proto must be any, NONE, ZARVO_CS8, ZARVO_NO_CS or ZARVO_CRC16, not " +
                     QuoteOption(text));
}

}  // namespace

BoardOptions ParseBoardArgs(std::span<const char* const> args) {
    // One pass from left to right: a repeated option overwrites its earlier value, and rules
    // between options wait until after the loop, so their order on the line does not matter.
    BoardOptions options;
    // Needed because options.baud already holds a default: "--baud 9600" without --port would
    // otherwise look like no --baud at all.
    bool baudGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Returns at once, so later arguments and the checks after the loop are skipped; a mistake
        // earlier on the line is still reported first.
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return options;
        }
        if (arg == "--version") {
            options.version = true;
            return options;
        }
        if (arg == "--quiet") {
            options.quiet = true;
            continue;
        }
        if (arg == "--rs485" || arg.starts_with("--rs485=")) {
            // sizeof counts the literal's closing null, giving 8, the length of "--rs485=". The
            // bare option has 7 characters, so min keeps substr in range and the settings come out
            // empty.
            const std::string_view text = arg.substr(std::min(arg.size(), sizeof "--rs485"));
            if (auto wrong = Rs485Option(text, options.rs485))
                throw UsageError("--rs485: " + *wrong);
            continue;
        }
        // An option with a value: "--name VALUE" or "--name=VALUE".
        std::string_view name = arg;
        std::optional<std::string_view> value;
        // Splits at the first '=', so a path may contain more of them: "--link=/tmp/a=b" gives
        // "/tmp/a=b".
        if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        // Checked before a value is fetched, so an unknown last argument is called unknown rather
        // than short of a value. "--quiet=1" also ends here, as the flags above match only whole
        // arguments.
        if (name != "--addr" && name != "--proto" && name != "--link" && name != "--port" &&
            name != "--baud")
            throw UsageError((arg.starts_with("-") ? "unknown option " : "unexpected argument ") +
                             QuoteOption(arg));
        if (!value) {
            if (i + 1 == args.size())
                throw UsageError("option " + std::string(name) + " needs a value");
            // The next argument is taken whatever it looks like, which lets "--addr -5" work and
            // makes "--link --help" name a path.
            value = args[++i];
        }
        if (name == "--addr") {
            // Replaces the default address and any earlier --addr list instead of adding to it.
            options.addresses = ParseAddresses(*value);
        } else if (name == "--baud") {
            options.baud = ParseBaud(*value);
            baudGiven = true;
        } else if (name == "--proto") {
            options.proto = ParseProto(*value);
        } else {
            // An empty path must be refused here, because the checks below and main read an empty
            // link or port as not given.
            if (value->empty()) throw UsageError(std::string(name) + " needs a path");
            (name == "--link" ? options.link : options.port) = std::string(*value);
        }
    }
    if (!options.link.empty() && !options.port.empty())
        throw UsageError("--link and --port cannot be used together");
    if (baudGiven && options.port.empty()) throw UsageError("--baud needs --port");
    if (options.rs485.enabled && options.port.empty()) throw UsageError("--rs485 needs --port");
    if (auto wrong = NetworkPortUsageProblem(options.port, options.rs485.enabled))
        throw UsageError("--port " + BracketControls(options.port) + ": " + *wrong);
    return options;
}

std::string BoardVersionText() {
    return std::string("brevikon-board ") + BREVIKON_VERSION + "\n";
}

// main writes this text exactly as it stands, line breaks included. The limit of 4096, the default
// address and the default rate are typed in by hand and must change together with kMaxBoards and
// BoardOptions.
std::string BoardUsageText() {
    return R"(Usage: brevikon-board [--addr N[,N|A-B...]] [--proto any|NONE|ZARVO_CS8|ZARVO_NO_CS|ZARVO_CRC16] [--link PATH | --port DEV [--baud N] [--rs485[=SETTINGS]]] [--quiet]
A virtual display board, or a bus of them on one line: it reads CR-ended
frames and answers as a board on the bus does, keeping what the commands set.

  --addr N        the board's address, a decimal integer (default 15); a
                  SetCfg command moves it. A list such as 1,2,5-8,15 is a
                  bus of boards on one line (at most 4096), each with its own
                  state, answering only its own address; an address given
                  twice is two boards there, whose replies overlap on the
                  line byte by byte
  --proto P       which trailers are right: any (default) takes a frame
                  without a trailer or with a right sum or CRC; a variant
                  takes only its own kind (NONE and ZARVO_NO_CS: none)
  --link PATH     make a pseudo-terminal pair and link PATH to the side a
                  program opens (for example /dev/ttyBrevikonBoard); the board
                  holds the lock file PATH.lock beside it while it runs and
                  removes both when it ends. A link left by a board that was
                  killed is taken over; one a running board holds is refused
  --port DEV      serve an existing serial device at 9600 bit/s (or --baud),
                  8 data bits, no parity, 1 stop bit (COMn, a path, or a name
                  under /dev), or a gateway's tcp://HOST:PORT or
                  rfc2217://HOST:PORT
  --baud N        with --port: the rate, one of 110 300 600 1200 2400 4800
                  9600 14400 19200 38400 56000 57600 115200 128000 256000
  --rs485[=SETTINGS]
                  with --port: the driver switches the RS-485 line driver by
                  RTS (for adapters that need it); SETTINGS as brevikon-cli
                  takes them: rts-on-send=0|1 (default 1), rts-after-send=0|1
                  (default 0), delay-before=MS, delay-after=MS, rx-during-tx
  --quiet         do not print the state and its changes
  --help          show this help
  --version       print the program's version
Without --link or --port the board prints the path of the pseudo-terminal
to open.

Replies: "OK" to a right frame for its address, "ERR CHECKSUM" to a wrong
trailer, "ERR COMMAND" to anything else for its address that is not one of
the seventeen commands with well-formed fields; no answer to other addresses
and unreadable lines. Each reply ends with a carriage return.
The board prints its state when it starts, then what changed: the board's
line (on a bus: "board ADDRESS (#PLACE): ...", PLACE counting the boards
of --addr from 1) and each variable set since, with its value now, at most five times a
second. A reader that is slow or stopped never holds up the line: what it
misses comes as the newest values when it reads again.
SIGINT, SIGTERM and SIGHUP end it cleanly with status 0; one that was ignored
when it started (nohup) stays ignored.

Exit status: 0 done, 1 port or output failure, 2 usage error.
)";
}

}  // namespace brevikon::board
