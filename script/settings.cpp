// SPDX-License-Identifier: GPL-3.0-or-later
#include "script/settings.h"

#include <cstdio>

#include "protocol/cp1251.h"
#include "script/text.h"

namespace brevikon::script {

// Turns the texts given for a frame's settings and FIELDs into values, or refuses them with a
// UsageError that quotes the text. Two levels of strictness meet here: CheckFields throws for what
// cannot be sent as written, while FieldNotes only returns warnings for numeric FIELDs that are
// read in part. FieldNotes labels each warning through FieldName and leaves the reading to
// NumberNote. Both go by the field kinds that Info(command) lists, matched by position. No state
// is kept between calls.
TProtoVariant ParseProto(std::string_view text, std::string_view what) {
    // The order is significant: a name's index here is cast straight to TProtoVariant, so
    // "zarvo_crc16" gives 3. Keep it in step with the enum.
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

std::int32_t ParseBright(std::string_view text, std::string_view what) {
    auto value = ParseInteger<std::int32_t>(text);
    // ParseInteger refuses empty text, blanks and trailing characters, so "50 " fails here just as
    // 102 does.
    if (!value || *value < 0 || *value > 101)
        throw UsageError(std::string(what) + " must be a slider position from 0 to 101, not " +
                         QuoteArg(text));
    return *value;
}

// `i` must be below the command's field count, as it indexes the list unchecked. A Text field is
// named by its kind before the command is looked at.
std::string FieldName(Command command, std::size_t i) {
    const CommandInfo& info = Info(command);
    if (info.fields()[i].kind == FieldKind::Text) return "TEXT";
    switch (command) {
        case Command::RSTR:
        case Command::RSTRS:
        case Command::NVSTR:
        case Command::EESTR:
            return i == 0 ? "INDEX" : "PROFILE";
        case Command::Mode:
            return "MODE";
        case Command::SetCfg:
            return i == 0 ? "NEW_ADDRESS" : "NEW_MODE";
        default:
            return i == 0 ? "INDEX" : "VALUE";
    }
}

namespace {

bool AsciiSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

void CheckFields(Command command, std::span<const std::string> fields) {
    const CommandInfo& info = Info(command);
    // Must come before the loops below, which use a field's position to index info.fields(). Fewer
    // FIELDs than the command has are accepted.
    if (fields.size() > info.fields().size())
        throw UsageError(std::string(info.caption) + " takes at most " +
                         std::to_string(info.fields().size()) + " FIELD(s), got " +
                         std::to_string(fields.size()));
    // A line break would end the frame on the wire in the middle of the field.
    for (const std::string& field : fields) {
        if (field.find_first_of("\r\n") != std::string::npos)
            throw UsageError("a FIELD cannot hold a line break (CR or LF): " + QuoteArg(field));
        // A NUL would go on the wire as 0x00, which no board reads as text.
        if (field.find('\0') != std::string::npos)
            throw UsageError("a FIELD cannot hold a NUL byte (U+0000): " + QuoteArg(field));
    }
    // A TEXT goes out in Windows-1251, the board's character set: what it
    // cannot hold would be sent as '?'.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Numeric FIELDs are not refused for their content here; NumberNote warns about them
        // instead.
        if (info.fields()[i].kind != FieldKind::Text) continue;
        if (const auto at = FirstNonUtf8(fields[i])) {
            char byte[8];
            // Without the cast, a negative char would be widened with its sign and print as
            // 0xFFFFFFE9 instead of 0xE9.
            std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(fields[i][*at]));
            throw UsageError("TEXT " + QuoteArg(fields[i]) + " is not UTF-8 (byte " + byte +
                             " at byte " + std::to_string(*at + 1) + ")");
        }
        if (const auto c = FirstNotInCp1251(fields[i]))
            throw UsageError("TEXT " + QuoteArg(fields[i]) + " holds " + CodePointName(*c) +
                             ", which Windows-1251, the board's character set, lacks");
    }
}

std::string NumberNote(std::string_view what, std::string_view text) {
    // Read as FieldToInt reads: blanks, a sign, digits.
    std::size_t i = 0;
    while (i < text.size() && AsciiSpace(text[i])) ++i;
    const bool sign = i < text.size() && (text[i] == '+' || text[i] == '-');
    if (sign) ++i;
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // `i` stays at the end of the digits while `rest` skips blanks. "12 " therefore gives no note,
    // "12ab" is reported as ending at the "a", and "5 6" as ending at the blank.
    std::size_t rest = i;
    while (rest < text.size() && AsciiSpace(text[rest])) ++rest;
    // A box left blank is 0 without a word; a sign alone is not.
    const bool signAlone = sign && i == digits;
    if (rest == text.size() && !signAlone) return {};
    return std::string(what) + " " + QuoteArg(text) + " reads as " +
           std::to_string(FieldToInt(Utf8ToCp1251(text))) +
           (rest < text.size()
                ? ": the number ends at " + CodePointName(FirstCodePoint(text.substr(i)))
                : std::string(": it has no digits"));
}

std::vector<std::string> FieldNotes(Command command, std::span<const std::string> fields) {
    std::vector<std::string> notes;
    // Bounded by both lists, so surplus FIELDs are ignored and CheckFields need not have run
    // first.
    for (std::size_t i = 0; i < fields.size() && i < Info(command).fields().size(); ++i) {
        if (Info(command).fields()[i].kind != FieldKind::Numeric) continue;
        std::string note = NumberNote(FieldName(command, i), fields[i]);
        if (!note.empty()) notes.push_back(std::move(note));
    }
    return notes;
}

}  // namespace brevikon::script
