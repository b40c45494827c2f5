// SPDX-License-Identifier: GPL-3.0-or-later
// The JUnit XML report: the form CI servers read (a <testsuites> root with
// one <testsuite>, a <testcase> per check, <failure>, <error> and <skipped>,
// the transcript in <system-out>).
#include "script/report_junit.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "script/text.h"

namespace brevikon::script {

namespace {

// Text as XML character data or, with `attribute`, as an attribute's value
// in double quotes. Markup characters become entities; what XML 1.0 cannot
// hold at all (control characters other than tab and line ends, U+FFFE,
// U+FFFF) is shown as the transcript shows control bytes, "[XX]"; bytes that
// are not UTF-8 become U+FFFD. In an attribute, tab and line ends are
// character references, so a reader's normalisation keeps them.
std::string Xml(std::string_view text, bool attribute = false) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // An ill-formed sequence is U+FFFD and moves one byte.
        const std::size_t length = Utf8SequenceLength(text.substr(i));
        const std::size_t start = i;
        const char32_t cp = length == 0 ? 0xFFFD : FirstCodePoint(text.substr(i, length));
        i += length == 0 ? 1 : length;
        switch (cp) {
            case '&':
                out += "&amp;";
                continue;
            case '<':
                out += "&lt;";
                continue;
            case '>':
                out += "&gt;";
                continue;
            case '"':
                out += attribute ? "&quot;" : "\"";
                continue;
            case '\t':
                out += attribute ? "&#9;" : "\t";
                continue;
            case '\n':
                out += attribute ? "&#10;" : "\n";
                continue;
            case '\r':
                out += "&#13;";
                continue;
            default:
                break;
        }
        if (cp < 0x20 || cp == 0x7F) {
            char bracketed[8];
            std::snprintf(bracketed, sizeof bracketed, "[%02X]", static_cast<unsigned>(cp));
            out += bracketed;
            continue;
        }
        // A well-formed sequence goes in as it came; U+FFFD stands for an
        // ill-formed one and for the two non-characters.
        if (cp == 0xFFFD || cp == 0xFFFE || cp == 0xFFFF)
            out += "\xEF\xBF\xBD";
        else
            out.append(text.substr(start, i - start));
    }
    return out;
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds < 0 ? 0.0 : seconds);
    return text;
}

// The lines that came while a check looked, for its failure's text.
std::string ReceivedText(const CheckRecord& record) {
    std::string text;
    if (record.received.empty() && record.receivedLeftOut == 0) return "no line came\n";
    text = "lines that came:\n";
    if (record.receivedLeftOut > 0)
        text += "(" + std::to_string(record.receivedLeftOut) + " earlier lines left out)\n";
    for (const std::string& line : record.received) text += line + "\n";
    return text;
}

std::string ErrorType(ScriptReport::End end) {
    switch (end) {
        case ScriptReport::End::Stopped:
            return "signal";
        case ScriptReport::End::ScriptError:
            return "script";
        case ScriptReport::End::Unfinished:
            return "unfinished";
        default:
            return "port";
    }
}

}  // namespace

std::string JunitReport(const ScriptReport& report) {
    using Outcome = CheckRecord::Outcome;
    int failures = 0, errors = 0, skipped = 0;
    for (const CheckRecord& record : report.Records()) {
        failures += record.outcome == Outcome::Failed;
        errors += record.outcome == Outcome::Error;
        skipped += record.outcome == Outcome::NotRun;
    }
    const std::string counts = " tests=\"" + std::to_string(report.Records().size()) +
                               "\" failures=\"" + std::to_string(failures) + "\" errors=\"" +
                               std::to_string(errors) + "\" skipped=\"" + std::to_string(skipped) +
                               "\" time=\"" + Seconds(report.Seconds()) + "\"";
    const std::string suite = Xml(report.ScriptName(), true);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites name=\"brevikon-cli script\"" + counts + ">\n";
    out += "  <testsuite name=\"" + suite + "\"" + counts + " timestamp=\"" +
           Xml(report.StartTime(), true) + "\">\n";
    out += "    <properties>\n";
    out += "      <property name=\"port\" value=\"" + Xml(report.Port(), true) + "\"/>\n";
    out += "    </properties>\n";
    for (const CheckRecord& record : report.Records()) {
        out += "    <testcase name=\"" + Xml(record.Name(), true) + "\" classname=\"" + suite +
               "\" time=\"" + Seconds(record.seconds) + "\"";
        const std::string message = Xml(record.message, true);
        switch (record.outcome) {
            case Outcome::Passed:
                out += "/>\n";
                continue;
            case Outcome::Failed:
                out += ">\n      <failure message=\"" + message + "\" type=\"check\">" +
                       Xml(ReceivedText(record)) + "</failure>\n";
                break;
            case Outcome::Error:
                out += ">\n      <error message=\"" + message + "\" type=\"" +
                       ErrorType(report.HowItEnded()) + "\">" +
                       (record.received.empty() ? "" : Xml(ReceivedText(record))) + "</error>\n";
                break;
            case Outcome::NotRun:
                out += ">\n      <skipped message=\"" + message + "\"/>\n";
                break;
        }
        out += "    </testcase>\n";
    }
    out += "    <system-out>";
    if (report.TranscriptLeftOut() > 0)
        out += "(" + std::to_string(report.TranscriptLeftOut()) +
               " earlier lines of the transcript left out)\n";
    for (const std::string& line : report.TranscriptLines()) out += Xml(line) + "\n";
    out += "</system-out>\n";
    out += "  </testsuite>\n</testsuites>\n";
    return out;
}

}  // namespace brevikon::script
