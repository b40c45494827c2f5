// SPDX-License-Identifier: GPL-3.0-or-later
// The TAP report: test lines as the checks end, a YAML diagnostic block under
// each that failed, the plan at the end (or "Bail out!" when the run could
// not go on).
#include "script/report_tap.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

namespace brevikon::script {

namespace {

// Whether `text` at `at` (a '#') would begin a directive: "# SKIP" or
// "# TODO", in any case, with blanks or none between.
bool BeginsDirective(std::string_view text, std::size_t at) {
    std::size_t i = at + 1;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::string_view word = text.substr(i, 4);
    if (word.size() < 4) return false;
    std::string upper;
    for (const char c : word) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (upper != "SKIP" && upper != "TODO") return false;
    const std::size_t after = i + 4;
    return after == text.size() || !(std::isalnum(static_cast<unsigned char>(text[after])) ||
                                     text[after] == '_');
}

// A test line's description, as TAP::Parser gives it back: the text as it
// stands (a reader keeps backslashes), but a '#' that would begin a SKIP or
// TODO directive is escaped, with the backslashes right before it doubled;
// a line end would end the line.
std::string Description(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '#' && BeginsDirective(text, i)) {
            std::size_t slashes = 0;
            while (slashes < out.size() && out[out.size() - 1 - slashes] == '\\') ++slashes;
            out.append(slashes, '\\');
            out += "\\#";
            continue;
        }
        out += c == '\n' || c == '\r' ? ' ' : c;
    }
    return out;
}

// A YAML double-quoted scalar: quotes and backslashes escaped, control
// characters as \xNN.
std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

std::string TapWriter::Start() const {
    // Version 13: the form TAP readers of every generation take (version 14
    // readers take it too); nothing here needs more.
    return "TAP version 13\n";
}

std::string TapWriter::Outcome(const CheckRecord& record) {
    using Kind = CheckRecord::Outcome;
    const bool ok = record.outcome == Kind::Passed || record.outcome == Kind::NotRun;
    std::string out = std::string(ok ? "ok " : "not ok ") + std::to_string(++number_) + " - " +
                      Description(record.Name());
    if (record.outcome == Kind::NotRun) out += " # SKIP " + Description(record.message);
    out += "\n";
    const bool failed = record.outcome == Kind::Failed || record.outcome == Kind::Error;
    if (!failed && !(timed_ && record.outcome == Kind::Passed)) return out;
    out += "  ---\n";
    if (failed) {
        out += "  message: " + Quoted(record.message) + "\n";
        out +=
            std::string("  severity: ") + (record.outcome == Kind::Error ? "error" : "fail") + "\n";
        if (record.receivedLeftOut > 0)
            out += "  left_out: " + std::to_string(record.receivedLeftOut) + "\n";
        if (record.received.empty()) {
            out += "  received: []\n";
        } else {
            out += "  received:\n";
            for (const std::string& line : record.received) out += "    - " + Quoted(line) + "\n";
        }
    }
    if (timed_)
        out += "  duration_ms: " + std::to_string(std::lround(record.seconds * 1000)) + "\n";
    out += "  ...\n";
    return out;
}

std::string TapWriter::Finish(const ScriptReport& report) {
    using End = ScriptReport::End;
    std::string out;
    for (const CheckRecord& record : report.Records())
        if (record.outcome == CheckRecord::Outcome::NotRun) out += Outcome(record);
    out += "1.." + std::to_string(number_) + "\n";
    // The plan first, so a reader finds the stream whole; then the word that
    // the run was cut short.
    if (report.HowItEnded() == End::PortFailed || report.HowItEnded() == End::Stopped ||
        report.HowItEnded() == End::ScriptError)
        out += "Bail out! " + Description(report.EndMessage()) + "\n";
    return out;
}

}  // namespace brevikon::script
