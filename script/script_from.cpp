// SPDX-License-Identifier: GPL-3.0-or-later
#include "script/script_from.h"

#include <algorithm>
#include <variant>

#include "script/settings.h"
#include "script/output.h"
#include "script/build_frame.h"
#include "script/script.h"
#include "script/text.h"
#include "protocol/cp1251.h"
#include "protocol/decode.h"

namespace brevikon::script {

namespace {

// Steps the parser has already judged, kept so that a long log of the same
// few replies compiles each pattern once; emptied when it grows past this.
constexpr std::size_t kMaxChecked = 4096;

std::string_view ProtoName(TProtoVariant proto) {
    switch (proto) {
        case pvCs8:
            return "ZARVO_CS8";
        case pvCrc16:
            return "ZARVO_CRC16";
        default:
            return "NONE";
    }
}

TProtoVariant ProtoOf(TrailerKind trailer) {
    switch (trailer) {
        case TrailerKind::Sum8:
            return pvCs8;
        case TrailerKind::Crc16:
            return pvCrc16;
        case TrailerKind::None:
            break;
    }
    return pvNone;
}

// A frame's bytes without the carriage return that ends it, "[XX]" read
// back as the byte.
std::string WireBytes(std::string_view logText) {
    std::string bytes = LogTextToBytes(logText);
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    return bytes;
}

// The ways SetCfg's FIELDs may have been written when its value is not four
// digits: two "%02X" values side by side, split at each place where both
// could stand (at least two digits each, no leading zero in a longer one,
// at most eight).
std::vector<std::vector<std::string>> ConfigSplits(const std::string& digits) {
    std::vector<std::vector<std::string>> out;
    const auto value = [](std::string_view hex) -> std::optional<std::string> {
        if (hex.size() < 2 || hex.size() > 8 || (hex.size() > 2 && hex[0] == '0'))
            return std::nullopt;
        std::uint32_t v = 0;
        for (char c : hex)
            v = (v << 4) | static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
        return std::to_string(static_cast<std::int32_t>(v));
    };
    for (std::size_t k = 2; k + 2 <= digits.size(); ++k) {
        const auto first = value(std::string_view(digits).substr(0, k));
        const auto second = value(std::string_view(digits).substr(k));
        if (first && second) out.push_back({*first, *second});
    }
    return out;
}

}  // namespace

int WithinFor(std::int64_t replyMs) {
    const std::int64_t margin = std::min<std::int64_t>(replyMs, kMaxWithinMs) * 2 + 100;
    const std::int64_t tenths = (margin + 99) / 100 * 100;
    return static_cast<int>(std::clamp<std::int64_t>(tenths, kMinWithinMs, kMaxWithinMs));
}

std::string ExactLinePattern(std::string_view shown) {
    static constexpr std::string_view kSpecial = "\\.+*?()|[]{}^$";
    std::string out = "^";
    out.reserve(shown.size() + 8);
    for (char c : shown) {
        if (kSpecial.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out + "$";
}

std::string LineStartPattern(std::string_view shown, std::size_t maxBytes, std::size_t* taken) {
    static constexpr std::string_view kSpecial = "\\.+*?()|[]{}^$";
    std::string out = "^";
    std::size_t i = 0;
    while (i < shown.size()) {
        // A whole character, escaped if it must be, or nothing of it.
        const std::size_t length = std::max<std::size_t>(Utf8SequenceLength(shown.substr(i)), 1);
        const bool special = kSpecial.find(shown[i]) != std::string_view::npos;
        if (out.size() + length + (special ? 1 : 0) > maxBytes) break;
        if (special) out += '\\';
        out.append(shown.substr(i, length));
        i += length;
    }
    if (taken) *taken = i;
    return out;
}

std::string ScriptWord(std::string_view word) {
    if (!word.empty() && word.find_first_of(" \t\"") == std::string_view::npos)
        return std::string(word);
    std::string out = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

ScriptWriter::ScriptWriter() {
    out_ =
        "# A brevikon-cli script made from a command log: each frame sent is its\n"
        "# command, each line received an expect of exactly that line.\n";
}

std::string ScriptWriter::Take() {
    std::string out;
    out.swap(out_);
    return out;
}

std::vector<ScriptWriter::Note> ScriptWriter::TakeNotes() {
    std::vector<Note> notes;
    notes.swap(notes_);
    return notes;
}

std::optional<std::string> ScriptWriter::Refusal(const std::string& text) {
    if (auto it = checked_.find(text); it != checked_.end()) return it->second;
    std::optional<std::string> refusal;
    try {
        // One step of one line: a line break in a FIELD would make more of
        // it, or end it early.
        if (text.find_first_of("\r\n") != std::string::npos)
            throw UsageError(":1: a FIELD or a line cannot hold a line break (CR or LF)");
        if (ParseScript(text, "").size() != 1) throw UsageError(":1: not one step");
    } catch (const UsageError& e) {
        // ":LINE: what is wrong" without the empty file name and the line.
        std::string_view what = e.what();
        if (const std::size_t at = what.find(": "); at != std::string_view::npos)
            what.remove_prefix(at + 2);
        refusal = std::string(what);
    }
    if (checked_.size() >= kMaxChecked) checked_.clear();
    checked_.emplace(text, refusal);
    return refusal;
}

void ScriptWriter::Comment(std::string_view what, std::string_view shown) {
    out_ += "# ";
    out_ += what;
    out_ += ": ";
    out_ += shown;
    out_ += '\n';
}

void ScriptWriter::Add(const LogLine& line) {
    // Shown as brevikon-cli shows a line: controls bracketed, so nothing
    // written here breaks a script line.
    const std::string text = IsUtf8(line.text) ? line.text : ShownLogLine(line.text);
    const std::string shown = ShownUtf8(text);
    if (shown.find_first_not_of(" \t") == std::string::npos) return;
    if (line.kind == LogLine::Kind::Other) {
        out_ += "# " + shown + "\n";
        return;
    }
    if (shown.starts_with(':'))
        AddFrame(line, text, shown);
    else
        AddReceived(line, shown);
}

void ScriptWriter::AddFrame(const LogLine& line, const std::string& text,
                            const std::string& shown) {
    frameKept_ = true;
    // The log shows a byte it received as "[XX]", but a frame's text may
    // hold those four characters themselves: both readings are tried.
    std::string reason;
    const std::string raw = Utf8ToCp1251(text);
    for (const std::string& bytes : {WireBytes(Utf8ToCp1251(shown)),
                                     raw.ends_with("[0D]") ? raw.substr(0, raw.size() - 4) : raw}) {
        std::string why = TryFrame(bytes, line.ms);
        if (why.empty()) return;
        if (reason.empty()) reason = std::move(why);
    }
    notes_.push_back({line.number, reason});
    Comment("not sent (" + reason + ")", shown);
}

std::string ScriptWriter::TryFrame(const std::string& bytes, std::optional<std::int64_t> ms) {
    const DecodedFrame frame = DecodeFrame(bytes);
    if (!frame.IsFrame()) return "not a frame: " + frame.reason;
    if (!frame.trailerRight) {
        char expected[8];
        std::snprintf(expected, sizeof expected,
                      frame.trailer == TrailerKind::Sum8 ? "%02X" : "%04X", frame.expectedTrailer);
        return std::string("a wrong trailer, ") + expected + " would be right";
    }

    CliOptions options;
    options.command = *frame.command;
    options.addrText = std::to_string(*frame.address);
    options.proto = ProtoOf(frame.trailer);
    // The FIELDs the command is written with; a SetCfg value that is not
    // four digits has several readings, tried in turn.
    std::vector<std::vector<std::string>> readings;
    switch (options.command) {
        case Command::DT:
            // A script's DT sends the time it runs at; building it again
            // with the logged time checks the rest of the frame.
            options.time = std::get<ClockField>(frame.fields[0]).time;
            readings.emplace_back();
            break;
        case Command::Bright: {
            const auto& level = std::get<BrightnessField>(frame.fields[0]).level;
            if (level && (*level < 0 || *level > 100))
                return "brightness " + std::to_string(*level) + " is no slider position";
            options.brightPosition = level ? *level : 101;
            readings.emplace_back();
            break;
        }
        case Command::SetCfg:
            if (const auto* config = std::get_if<ConfigField>(&frame.fields[0])) {
                readings = ConfigSplits(config->digits);
                break;
            }
            [[fallthrough]];
        default:
            readings.push_back(FieldStrings(frame.fields));
            break;
    }

    std::string reason = "built again it is not the same frame";
    for (const std::vector<std::string>& reading : readings) {
        std::string command(Info(options.command).caption);
        for (const std::string& field : reading) command += " " + ScriptWord(field);
        if (auto refusal = Refusal(command)) {
            reason = *refusal;
            continue;
        }
        options.fields = reading;
        std::string wire = BuildFrame(options).wire;
        wire.pop_back();  // the carriage return
        if (wire != bytes) continue;

        if (addr_ != options.addrText) out_ += "addr " + options.addrText + "\n";
        if (!proto_ || ProtoName(*proto_) != ProtoName(options.proto))
            out_ += "proto " + std::string(ProtoName(options.proto)) + "\n";
        if (options.command == Command::Bright && bright_ != options.brightPosition)
            out_ += "bright " + std::to_string(options.brightPosition) + "\n";
        if (options.command == Command::DT)
            out_ += "# the log's DT sent " + FormatLocalTime(*options.time) +
                    "; this one sends the time it runs at\n";
        out_ += command + "\n";
        addr_ = options.addrText;
        proto_ = options.proto;
        if (options.command == Command::Bright) bright_ = options.brightPosition;
        frameSent_ = true;
        frameKept_ = false;
        since_ = ms;
        return {};
    }
    return reason;
}

void ScriptWriter::AddReceived(const LogLine& line, const std::string& shown) {
    if (!frameSent_) return Comment("received before any frame was sent", shown);
    if (frameKept_) return Comment("received after a frame not sent", shown);
    // The escaped line is never shorter than the line: a long one is not
    // escaped whole only to be found too long.
    std::string pattern = shown.size() + 2 <= kMaxPatternLength ? ExactLinePattern(shown) : "";
    if (pattern.empty() || pattern.size() > kMaxPatternLength) {
        // Longer than a REGEX may be: its start is checked rather than none of it.
        std::size_t taken = 0;
        pattern = LineStartPattern(shown, kMaxPatternLength, &taken);
        const std::string reason = "a received line of " + std::to_string(shown.size()) +
                                   " bytes is longer than a REGEX may be; only its first " +
                                   std::to_string(taken) + " bytes are expected";
        notes_.push_back({line.number, reason, false});
        out_ += "# " + reason + "\n";
    }
    std::string expect = "expect " + ScriptWord(pattern);
    if (line.ms && since_ && *line.ms >= *since_)
        expect += " within " + std::to_string(WithinFor(*line.ms - *since_));
    if (auto refusal = Refusal(expect)) return Comment("received (" + *refusal + ")", shown);
    out_ += expect + "\n";
    since_ = line.ms;
}

}  // namespace brevikon::script
