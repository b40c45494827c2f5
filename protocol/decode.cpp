// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/decode.h"

#include <array>
#include <cstdio>

#include "protocol/cp1251.h"
#include "protocol/frame.h"

namespace brevikon {

namespace {

// Lower case is refused on purpose: in ":01dt=" a lower-case digit test would take the 'd' of the
// mnemonic into the address.
bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}
// The character must already have passed IsHexDigit; nothing is checked here. 'A' gives 10.
std::uint32_t HexValue(char c) {
    return c <= '9' ? static_cast<std::uint32_t>(c - '0')
                    : static_cast<std::uint32_t>(c - 'A' + 10);
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
// Mnemonics and DecodeFrame both cut the mnemonic with this test, so the table entry and the word
// in the line end by the same rule.
bool IsLower(char c) {
    return c >= 'a' && c <= 'z';
}

// Bytes of the line quoted in a reason: printable ASCII as it stands, other
// bytes as the log shows them, long runs cut short.
std::string Quote(std::string_view bytes) {
    // The limit counts bytes of the input, not characters of the result, which can be longer when
    // bytes are bracketed.
    constexpr std::size_t kMax = 24;
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size() && i < kMax; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // The quote mark and the backslash are bracketed too, so a quote mark inside the bytes
        // cannot be taken for the closing one.
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\')
            out.push_back(static_cast<char>(b));
        else
            out += BracketedHex(b);
    }
    if (bytes.size() > kMax) out += "...";
    out.push_back('"');
    return out;
}

// Digits are shifted in from the right: "1A" gives 1, then 16 + 10 = 26. No digits give 0, and
// beyond eight the first ones fall off the top, so callers check the length before they keep the
// result.
std::uint32_t ParseHex(std::string_view digits) {
    std::uint32_t v = 0;
    for (char c : digits) v = (v << 4) | HexValue(c);
    return v;
}

// The fields of one command, read left to right. The first problem found
// is kept as the reason.
class FieldReader {
  public:
    // Both arguments are kept as views, so the text behind them has to outlive the reader.
    FieldReader(std::string_view rest, std::string_view caption) : rest_(rest), caption_(caption) {}

    const std::string& error() const { return error_; }
    // An empty message means success. Fail puts at least ": " into it, so a recorded failure is
    // always seen here.
    bool failed() const { return !error_.empty(); }

    // A decimal number as "%d" writes it.
    std::int32_t Number(std::string_view what) {
        // After a failure the reader stops reading and gives placeholders, which lets ReadFields
        // call one step after another without testing each.
        if (failed()) return 0;
        std::size_t i = 0;
        const bool negative = i < rest_.size() && rest_[i] == '-';
        if (negative) ++i;
        const std::size_t firstDigit = i;
        std::int64_t value = 0;
        bool tooLarge = false;
        for (; i < rest_.size() && IsDigit(rest_[i]); ++i) {
            value = value * 10 + (rest_[i] - '0');
            // The value is held at 2147483648, the size of the lowest 32-bit number, so a long run
            // of digits cannot overflow 64 bits. The loop still goes on to the last digit, and the
            // message can quote the whole number.
            if (value > 2147483648LL) {
                tooLarge = true;
                value = 2147483648LL;
            }
        }
        // This covers an empty rest, a different character and a lone '-'. Nothing has been
        // removed yet, so the message quotes from the '-' on.
        if (i == firstDigit) {
            Fail(std::string(what) + " missing" + Where());
            return 0;
        }
        // 2147483648 is accepted only with a minus sign; without one the largest value is
        // 2147483647.
        if (tooLarge || (!negative && value > 2147483647LL)) {
            Fail(std::string(what) + " " + Quote(rest_.substr(0, i)) + " does not fit in 32 bits");
            return 0;
        }
        rest_.remove_prefix(i);
        // The sign is applied while the value is still 64 bits wide, since 2147483648 does not fit
        // in 32 signed bits before it is negated.
        return static_cast<std::int32_t>(negative ? -value : value);
    }

    // The mark is consumed only when it matches; the caller's wording in after names the field
    // that came before it.
    void Expect(char mark, std::string_view after) {
        if (failed()) return;
        if (rest_.empty() || rest_.front() != mark) {
            Fail(std::string("\"") + mark + "\" missing after " + std::string(after) + Where());
            return;
        }
        rest_.remove_prefix(1);
    }

    // A run of uppercase hexadecimal digits, at least one.
    std::string_view HexRun(std::string_view what) {
        if (failed()) return {};
        std::size_t n = 0;
        while (n < rest_.size() && IsHexDigit(rest_[n])) ++n;
        if (n == 0) {
            Fail(std::string(what) + " missing" + Where());
            return {};
        }
        std::string_view run = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return run;
    }

    // A word that does not match is no failure and consumes nothing, so the caller can try another
    // reading of the same place.
    bool TakeWord(std::string_view word) {
        if (failed() || !rest_.starts_with(word)) return false;
        rest_.remove_prefix(word.size());
        return true;
    }

    // There is no test for an earlier failure here: the text may be handed out after one, and
    // ReadFields then drops it with the other fields.
    std::string_view TakeAll() {
        std::string_view all = rest_;
        rest_ = {};
        return all;
    }

    // Leftover bytes are a failure, so a valid beginning such as "5" in "5x" is not accepted as
    // the whole field.
    void End() {
        if (failed() || rest_.empty()) return;
        Fail("unexpected " + Quote(rest_) + " after the fields");
    }

    // Only the first failure is stored. Later steps run on placeholders, and their complaints
    // would hide the real cause.
    void Fail(std::string what) {
        if (!failed()) error_ = std::string(caption_) + ": " + std::move(what);
    }

  private:
    // At the end of the input there is nothing to quote, and the message then stops after
    // "missing" or the name of the field before.
    std::string Where() const { return rest_.empty() ? "" : " at " + Quote(rest_); }

    // The part not yet read; it shrinks from the front as fields are taken.
    std::string_view rest_;
    std::string_view caption_;
    std::string error_;
};

// One pass from left to right, in which a replaced pair is skipped whole and its result is not
// read again: "##." gives "#:". A '#' at the very end, or before another character, stays.
std::string Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '#' && i + 1 < text.size() && (text[i + 1] == '.' || text[i + 1] == '+')) {
            out.push_back(text[i + 1] == '.' ? ':' : '*');
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Fills frame.fields from what follows the mnemonic; returns the reason when
// they are not the command's.
std::string ReadFields(Command c, std::string_view rest, std::vector<DecodedField>& fields) {
    // The caption of the command opens each reason the reader records.
    FieldReader r(rest, Info(c).caption);
    switch (c) {
        case Command::RNUM:
        case Command::EENUM:
        case Command::NVNUM:
        case Command::EECONST: {
            // "5=-12" gives the fields 5 and -12. The steps must follow the order of the text, as
            // each one starts where the last stopped.
            const std::int32_t index = r.Number("index");
            r.Expect('=', "the index");
            const std::int32_t value = r.Number("value");
            r.End();
            fields = {index, value};
            break;
        }
        case Command::RNG:
        case Command::EENG:
        case Command::NVNG:
        case Command::EECONSTG: {
            const std::int32_t index = r.Number("index");
            r.End();
            fields = {index};
            break;
        }
        case Command::RSTR:
        case Command::RSTRS:
        case Command::NVSTR:
        case Command::EESTR: {
            const std::int32_t index = r.Number("index");
            r.Expect('=', "the index");
            const std::int32_t profile = r.Number("display profile");
            r.Expect(',', "the display profile");
            // No End is needed, because the text takes all that is left. It may be empty and may
            // hold further commas or '='.
            fields = {index, profile, TextField{Unescape(r.TakeAll())}};
            break;
        }
        case Command::Mode: {
            r.Expect('=', "\"mode\"");
            const std::int32_t mode = r.Number("mode");
            r.End();
            fields = {mode};
            break;
        }
        case Command::DT: {
            r.Expect('=', "\"dt\"");
            // HexRun takes the digits whatever their number, so the length is checked separately
            // and the message can quote the run in full.
            const std::string_view digits = r.HexRun("clock value");
            if (!r.failed() && digits.size() != 8)
                r.Fail("clock value " + Quote(digits) + " is not eight hexadecimal digits");
            r.End();
            // This also runs after a failure, on an empty or wrongly sized run; the result is then
            // cleared at the end of the function.
            const std::uint32_t seconds = ParseHex(digits);
            fields = {ClockField{seconds, ClockTime(seconds)}};
            break;
        }
        case Command::Bright: {
            r.Expect('=', "\"br\"");
            BrightnessField bright;
            // With "auto" the level stays empty. "auto5" gets past this line as well, and End then
            // reports the "5".
            if (!r.TakeWord("auto")) bright.level = r.Number("brightness");
            r.End();
            fields = {bright};
            break;
        }
        case Command::SetCfg: {
            r.Expect('=', "\"cfg\"");
            const std::string_view digits = r.HexRun("new address and mode");
            // Two "%02X" values side by side: at most eight digits each.
            if (!r.failed() && digits.size() > 16)
                r.Fail("value " + Quote(digits) + " is longer than sixteen hexadecimal digits");
            r.End();
            // Four digits can only be two values of two digits: "0A02" gives 10 and 2. Other
            // lengths are kept as text, because the place of the split is unknown.
            if (digits.size() == 4)
                fields = {static_cast<std::int32_t>(ParseHex(digits.substr(0, 2))),
                          static_cast<std::int32_t>(ParseHex(digits.substr(2, 2)))};
            else
                fields = {ConfigField{std::string(digits)}};
            break;
        }
        case Command::RST:
            r.End();
            fields.clear();
            break;
    }
    // Fields may hold placeholder zeros after a failure. Clearing them keeps half-read values from
    // the caller.
    if (r.failed()) fields.clear();
    return r.error();
}

// The mnemonics are taken from the command templates, so encoder and decoder share one source. The
// table is built on the first call and reused afterwards.
const std::array<std::string_view, 17>& Mnemonics() {
    static const std::array<std::string_view, 17> table = [] {
        std::array<std::string_view, 17> out{};
        for (const CommandInfo& info : kCommands) {
            // Every template starts with ":%02X" and then the mnemonic.
            std::string_view rest = info.tmpl.substr(5);
            std::size_t n = 0;
            while (n < rest.size() && IsLower(rest[n])) ++n;
            // The slot is chosen by the command's number and not by its place in kCommands,
            // because DecodeFrame turns the slot index back into a Command. The numbers must
            // therefore stay below 17.
            out[static_cast<std::size_t>(info.id)] = rest.substr(0, n);
        }
        return out;
    }();
    return table;
}

}  // namespace

std::string_view TrailerName(TrailerKind kind) {
    switch (kind) {
        case TrailerKind::Sum8:
            return "cs8";
        case TrailerKind::Crc16:
            return "crc16";
        case TrailerKind::None:
            break;
    }
    // Reached for None, and also for a value outside the enumeration.
    return "none";
}

std::string_view Mnemonic(Command c) {
    // A value beyond the table makes at() throw std::out_of_range.
    return Mnemonics().at(static_cast<std::size_t>(c));
}

// The line is read in stages: address, trailer, mnemonic, fields. The trailer comes before the
// mnemonic, so a line with an unknown command still reports whether its checksum was right.
DecodedFrame DecodeFrame(std::string_view line) {
    DecodedFrame out;
    // Only the fields are cleared. The address, trailer and command found by earlier stages stay
    // in the result.
    auto fail = [&out](DecodeFault fault, std::string reason) {
        out.fault = fault;
        out.reason = std::move(reason);
        out.fields.clear();
        return out;
    };

    // This test has to come first, as front() must not be called on an empty view.
    if (line.empty()) return fail(DecodeFault::Unreadable, "empty line");
    if (line.front() != ':') return fail(DecodeFault::Unreadable, "does not begin with \":\"");

    // Without a '*' the position is npos and body is the whole line.
    const std::size_t star = line.find('*');
    const std::string_view body = line.substr(0, star);

    // The count starts behind the ':', which is known to be in body because a '*' cannot stand
    // before it.
    std::size_t addrEnd = 1;
    while (addrEnd < body.size() && IsHexDigit(body[addrEnd])) ++addrEnd;
    const std::size_t addrDigits = addrEnd - 1;
    if (addrDigits == 0) return fail(DecodeFault::Unreadable, "no address after \":\"");
    if (addrDigits > 8)
        return fail(DecodeFault::Unreadable, "address " + Quote(body.substr(1, addrDigits)) +
                                                 " is longer than eight hexadecimal digits");
    out.address = static_cast<std::int32_t>(ParseHex(body.substr(1, addrDigits)));

    if (star != std::string_view::npos) {
        const std::string_view digits = line.substr(star + 1);
        // With no digits at all this stays true, and the length test below turns the line down.
        bool allHex = true;
        for (char c : digits) allHex = allHex && IsHexDigit(c);
        if (!allHex || (digits.size() != 2 && digits.size() != 4))
            return fail(DecodeFault::BadTrailer, "\"*\" is followed by " + Quote(digits) +
                                                     ", not by two or four hexadecimal digits");
        const bool sum = digits.size() == 2;
        const TProtoVariant proto = sum ? pvCs8 : pvCrc16;
        // The two checksums start from different values, and ChecksumStep is told by proto which
        // one it continues.
        std::uint16_t acc = sum ? 0x0000 : 0xFFFF;
        for (char c : line.substr(0, star + 1))
            acc = ChecksumStep(acc, static_cast<std::uint8_t>(c), proto);
        // Set only once the digits have passed, so a malformed trailer leaves the kind at None.
        out.trailer = sum ? TrailerKind::Sum8 : TrailerKind::Crc16;
        out.trailerValue = static_cast<std::uint16_t>(ParseHex(digits));
        out.expectedTrailer = acc;
        // A mismatch is recorded but does not stop the reading; the line can still be a frame.
        out.trailerRight = out.trailerValue == acc;
    }

    std::size_t mnemonicEnd = addrEnd;
    while (mnemonicEnd < body.size() && IsLower(body[mnemonicEnd])) ++mnemonicEnd;
    const std::string_view mnemonic = body.substr(addrEnd, mnemonicEnd - addrEnd);
    if (mnemonic.empty())
        return fail(DecodeFault::UnknownCommand,
                    body.size() == addrEnd
                        ? "no command after the address"
                        : "no command after the address, but " + Quote(body.substr(addrEnd)));
    const auto& table = Mnemonics();
    // Whole words are compared, so a longer or shorter run of letters does not match.
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i] == mnemonic) out.command = static_cast<Command>(i);
    if (!out.command)
        return fail(DecodeFault::UnknownCommand, "unknown command " + Quote(mnemonic));

    // The fields end where body ends, so the '*' and the trailer are not part of a text field.
    std::string reason = ReadFields(*out.command, body.substr(mnemonicEnd), out.fields);
    if (!reason.empty()) return fail(DecodeFault::BadFields, std::move(reason));
    return out;
}

// The inverse of ClockValue: the time of day is split off by remainders, and the days are turned
// into a date by searching the same integer formulas that DaysSince2000 uses.
LocalTime ClockTime(std::uint32_t seconds) {
    const std::int64_t days = seconds / 86400u;
    std::uint32_t rest = seconds % 86400u;
    LocalTime t;
    t.hour = static_cast<int>(rest / 3600u);
    rest %= 3600u;
    t.minute = static_cast<int>(rest / 60u);
    t.second = static_cast<int>(rest % 60u);

    // DaysSince2000 = (306*m + 7)/10 + (1461*y)/4 + day - 730533 with the year
    // starting on 1 March (m from 3 to 14). Find the counting year, then the
    // month, each the last whose first day is not after the date.
    const std::int64_t total = days + 730533;
    auto monthStart = [](std::int64_t m) { return (306 * m + 7) / 10; };
    auto yearStart = [](std::int64_t y) { return (1461 * y) / 4; };
    // This is an estimate that integer rounding can put off the mark. The two loops below correct
    // it in either direction.
    std::int64_t y = (total - monthStart(3)) * 4 / 1461;
    while (yearStart(y + 1) + monthStart(3) < total) ++y;
    while (yearStart(y) + monthStart(3) >= total) --y;
    // Days are counted from 1, so a month holds the days above its start value. That is why the
    // comparisons treat an equal value as still belonging to the period before.
    const std::int64_t inYear = total - yearStart(y);
    std::int64_t m = 3;
    while (m < 14 && monthStart(m + 1) < inYear) ++m;
    t.day = static_cast<int>(inYear - monthStart(m));
    // Months 13 and 14 are January and February, which belong to the next calendar year.
    if (m > 12) {
        m -= 12;
        y += 1;
    }
    t.year = static_cast<int>(y);
    t.month = static_cast<int>(m);
    return t;
}

std::string FormatLocalTime(const LocalTime& t) {
    char buf[64];
    // The widths are minimums filled with zeros: month 3 is written as "03".
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buf;
}

std::string FieldString(const DecodedField& field) {
    // One overload for each type in DecodedField; std::visit picks the one for the type held. A
    // new struct type in the variant needs an overload here too.
    struct Visitor {
        std::string operator()(std::int32_t n) const { return std::to_string(n); }
        std::string operator()(const TextField& t) const { return Cp1251ToUtf8(t.bytes); }
        std::string operator()(const ClockField& c) const { return FormatLocalTime(c.time); }
        std::string operator()(const BrightnessField& b) const {
            // The test is whether a level is present, not its value, so level 0 prints "0" and not
            // "auto".
            return b.level ? std::to_string(*b.level) : "auto";
        }
        std::string operator()(const ConfigField& c) const { return c.digits; }
    };
    return std::visit(Visitor{}, field);
}

std::vector<std::string> FieldStrings(std::span<const DecodedField> fields) {
    std::vector<std::string> out;
    out.reserve(fields.size());
    for (const DecodedField& f : fields) out.push_back(FieldString(f));
    return out;
}

}  // namespace brevikon
