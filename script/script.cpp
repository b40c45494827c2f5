// SPDX-License-Identifier: GPL-3.0-or-later
#include "script/script.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <climits>
#include <optional>
#include <unordered_map>

#include "script/settings.h"
#include "script/text.h"

namespace brevikon::script {

namespace {

bool Blank(char c) {
    return c == ' ' || c == '\t';
}

// A number of milliseconds: decimal digits only.
int ParseMs(std::string_view text, std::string_view what) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text[0] == '-' || ec != std::errc() || end != text.data() + text.size())
        throw UsageError(std::string(what) + " needs a number of milliseconds, not " +
                         QuoteArg(text));
    return value;
}

// What a checked script holds: its steps and its patterns, each distinct
// pattern compiled once, within kMaxScriptMemory.
class ScriptMemory {
  public:
    std::shared_ptr<const LinePattern> Pattern(const std::string& text) {
        const auto [at, fresh] = patterns_.try_emplace(text);
        if (!fresh) return at->second;
        try {
            at->second = std::make_shared<const LinePattern>(text);
        } catch (...) {
            patterns_.erase(at);
            throw;
        }
        // The table's entry: its node, the key and the shared object's block.
        Charge(at->second->MemoryEstimate() + HeapSize(at->first) + 96);
        instructions_ += at->second->Instructions();
        if (instructions_ > kMaxCompiledInstructions)
            throw UsageError("the script's distinct patterns pass " +
                             std::to_string(kMaxCompiledInstructions) +
                             " compiled instructions here, as many as a script is given time "
                             "to compile (identical patterns count once)");
        return at->second;
    }

    void Step(const ScriptStep& step) {
        // The vector of steps holds up to twice what it needs while it grows.
        std::size_t bytes = 2 * sizeof(ScriptStep) + HeapSize(step.pattern) + HeapSize(step.text) +
                            step.fields.capacity() * sizeof(std::string);
        for (const std::string& field : step.fields) bytes += HeapSize(field);
        Charge(bytes);
    }

  private:
    static std::size_t HeapSize(const std::string& text) {
        return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
    }

    void Charge(std::size_t bytes) {
        used_ += bytes;
        if (used_ > kMaxScriptMemory)
            throw UsageError("the script's steps and compiled patterns pass " +
                             std::to_string(kMaxScriptMemory >> 20) +
                             " MiB here, as much as a script may hold (identical patterns "
                             "count once)");
    }

    std::unordered_map<std::string, std::shared_ptr<const LinePattern>> patterns_;
    std::size_t used_ = 0;
    std::size_t instructions_ = 0;
};

// Text that begins as UTF-16 does: a byte-order mark, or ASCII characters
// each followed or preceded by a zero byte.
bool LooksLikeUtf16(std::string_view text) {
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return true;
    const std::size_t size = std::min<std::size_t>(text.size(), 64) & ~std::size_t{1};
    if (size == 0) return false;
    std::size_t evenZeros = 0, oddZeros = 0;
    for (std::size_t i = 0; i < size; ++i) (i % 2 == 0 ? evenZeros : oddZeros) += text[i] == '\0';
    return evenZeros == size / 2 || oddZeros == size / 2;
}

void NeedArgs(const std::vector<std::string>& words, std::size_t count, std::string_view usage) {
    if (words.size() != count + 1) throw UsageError("usage: " + std::string(usage));
}

ScriptStep ParseStep(const std::vector<std::string>& words, ScriptMemory& memory,
                     std::vector<std::string>& notes) {
    ScriptStep step;
    const std::string& head = words[0];
    const bool refute = EqualsIgnoringCase(head, "refute");
    const bool forbid = EqualsIgnoringCase(head, "forbid");
    if (forbid) {
        NeedArgs(words, 1, "forbid REGEX");
        step.kind = ScriptStep::Kind::Forbid;
    } else if (refute || EqualsIgnoringCase(head, "expect")) {
        step.kind = refute ? ScriptStep::Kind::Refute : ScriptStep::Kind::Expect;
        step.ms = kDefaultExpectMs;
        if (words.size() == 4 && EqualsIgnoringCase(words[2], "within"))
            step.ms = ParseMs(words[3], "within");
        else if (words.size() != 2)
            throw UsageError(refute ? "usage: refute REGEX [within MS]"
                                    : "usage: expect REGEX [within MS]");
    }
    if (forbid || refute || EqualsIgnoringCase(head, "expect")) {
        step.pattern = words[1];
        // A pattern is a word of one line; anything longer is a mistake,
        // told more plainly than RE2 would.
        if (step.pattern.size() > kMaxPatternLength)
            throw UsageError("a REGEX may have at most " + std::to_string(kMaxPatternLength) +
                             " bytes, this one has " + std::to_string(step.pattern.size()));
        step.regex = memory.Pattern(step.pattern);
    } else if (EqualsIgnoringCase(head, "wait")) {
        NeedArgs(words, 1, "wait MS");
        step.kind = ScriptStep::Kind::Wait;
        step.ms = ParseMs(words[1], "wait");
    } else if (EqualsIgnoringCase(head, "drain")) {
        const bool limited = words.size() == 4 && EqualsIgnoringCase(words[2], "within");
        if (words.size() > 2 && !limited) throw UsageError("usage: drain [MS [within MAX]]");
        step.kind = ScriptStep::Kind::Drain;
        step.ms = words.size() >= 2 ? ParseMs(words[1], "drain") : kDefaultDrainMs;
        step.limitMs = limited ? ParseMs(words[3], "within") : DefaultDrainLimitMs(step.ms);
        if (step.limitMs < step.ms)
            throw UsageError("drain cannot go quiet for " + std::to_string(step.ms) +
                             " ms within " + std::to_string(step.limitMs) + " ms");
    } else if (EqualsIgnoringCase(head, "test")) {
        if (words.size() < 2) throw UsageError("usage: test NAME");
        step.kind = ScriptStep::Kind::Test;
        for (std::size_t i = 1; i < words.size(); ++i) step.text += (i > 1 ? " " : "") + words[i];
    } else if (EqualsIgnoringCase(head, "addr")) {
        NeedArgs(words, 1, "addr TEXT");
        step.kind = ScriptStep::Kind::Addr;
        step.text = words[1];
        if (std::string note = NumberNote("addr", step.text); !note.empty())
            notes.push_back(std::move(note));
    } else if (EqualsIgnoringCase(head, "proto")) {
        NeedArgs(words, 1, "proto VARIANT");
        step.kind = ScriptStep::Kind::Proto;
        step.proto = ParseProto(words[1], "proto");
    } else if (EqualsIgnoringCase(head, "bright") && words.size() > 1) {
        // Alone, "Bright" is the command, which takes no FIELD.
        NeedArgs(words, 1, "bright POS");
        step.kind = ScriptStep::Kind::Bright;
        step.bright = ParseBright(words[1], "bright");
    } else {
        const std::optional<Command> command = FindCommand(head);
        if (!command) throw UsageError("unknown command " + QuoteArg(head));
        step.kind = ScriptStep::Kind::Command;
        step.command = *command;
        step.fields.assign(words.begin() + 1, words.end());
        CheckFields(step.command, step.fields);
        for (std::string& note : FieldNotes(step.command, step.fields))
            notes.push_back(std::move(note));
    }
    memory.Step(step);
    return step;
}

}  // namespace

int DefaultDrainLimitMs(int quietMs) {
    constexpr int kLeast = 5000;
    return quietMs > kLeast / 10 ? (quietMs > INT_MAX / 10 ? INT_MAX : quietMs * 10) : kLeast;
}

std::string StepText(const ScriptStep& step) {
    using Kind = ScriptStep::Kind;
    const std::string ms = std::to_string(step.ms);
    switch (step.kind) {
        case Kind::Command: {
            std::string text(Info(step.command).caption);
            for (const std::string& field : step.fields) text += " " + field;
            return text;
        }
        case Kind::Expect:
            return "expect " + step.pattern + " within " + ms;
        case Kind::Refute:
            return "refute " + step.pattern + " within " + ms;
        case Kind::Forbid:
            return "forbid " + step.pattern;
        case Kind::Wait:
            return "wait " + ms;
        case Kind::Drain:
            return "drain " + ms + " within " + std::to_string(step.limitMs);
        case Kind::Addr:
            return "addr " + step.text;
        case Kind::Proto:
            return "proto " + std::to_string(step.proto);
        case Kind::Bright:
            return "bright " + std::to_string(step.bright);
        case Kind::Test:
            return "test " + step.text;
    }
    return {};
}

std::vector<std::string> SplitScriptLine(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    for (;;) {
        while (i < line.size() && Blank(line[i])) ++i;
        if (i == line.size()) return words;
        std::string word;
        // A word runs to the next blank outside quotes; quoted and unquoted
        // pieces next to each other make one word.
        while (i < line.size() && !Blank(line[i])) {
            if (line[i] != '"') {
                word += line[i++];
                continue;
            }
            ++i;
            for (;;) {
                if (i == line.size()) throw UsageError("a double quote is not closed");
                const char c = line[i++];
                if (c == '"') break;
                if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\'))
                    word += line[i++];
                else
                    word += c;
            }
        }
        words.push_back(std::move(word));
    }
}

std::vector<ScriptStep> ParseScript(std::string_view text, std::string_view fileName,
                                    std::vector<std::string>* notes) {
    std::vector<ScriptStep> steps;
    ScriptMemory memory;
    std::vector<std::string> lineNotes;
    // Editors on Windows start UTF-8 files with a byte-order mark.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // Notepad's "Unicode" is UTF-16, which no line of a script can be.
    if (LooksLikeUtf16(text))
        throw UsageError(OneLine(fileName) +
                         ":1: the script is UTF-16 text; a script is UTF-8: save it as UTF-8");
    int lineNumber = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++lineNumber;
        if (line.ends_with('\r')) line.remove_suffix(1);
        try {
            // A carriage return inside a line would end a frame early.
            if (line.find('\r') != std::string_view::npos)
                throw UsageError("a line cannot hold a carriage return");
            // A NUL is no text: a binary file, or a byte a FIELD would send as 0x00.
            if (const std::size_t nul = line.find('\0'); nul != std::string_view::npos)
                throw UsageError("a line cannot hold a NUL byte (at byte " +
                                 std::to_string(nul + 1) + ")");
            if (const auto at = FirstNonUtf8(line)) {
                char byte[8];
                std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(line[*at]));
                throw UsageError(std::string("the line is not UTF-8 text (byte ") + byte +
                                 " at byte " + std::to_string(*at + 1) +
                                 "); a script is UTF-8: save it as UTF-8");
            }
            std::size_t first = 0;
            while (first < line.size() && Blank(line[first])) ++first;
            if (first == line.size() || line[first] == '#') continue;
            ScriptStep step = ParseStep(SplitScriptLine(line), memory, lineNotes);
            step.line = lineNumber;
            steps.push_back(std::move(step));
            for (const std::string& note : lineNotes)
                if (notes)
                    notes->push_back(OneLine(fileName) + ":" + std::to_string(lineNumber) + ": " +
                                     note);
            lineNotes.clear();
        } catch (const UsageError& e) {
            throw UsageError(OneLine(fileName) + ":" + std::to_string(lineNumber) + ": " +
                             e.what());
        }
    }
    if (steps.empty())
        throw UsageError(OneLine(fileName) +
                         ": the script has no step (it is empty, or holds only comments)");
    return steps;
}

}  // namespace brevikon::script
