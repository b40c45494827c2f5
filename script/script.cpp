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
#include "script/pattern_bound.h"

namespace brevikon::script {

namespace {

// A pattern whose bound is within this is compiled as the script is
// checked: a few hundred microseconds at most.
constexpr std::size_t kCompileNowMaxMem = 64u << 10;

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
//
// A pattern RE2 compiles in a moment is compiled as the script is checked.
// A heavier one whose bound (PatternMaxMemBound) is within kPatternMaxMem is
// only read now and compiled when the run first needs it, so that a script
// of many heavy patterns is checked as fast as a light one; its compile is
// charged to the run's budget. One whose bound is not known to fit is
// compiled now, to tell for certain.
class ScriptMemory {
  public:
    std::shared_ptr<const LinePattern> Pattern(const std::string& text) {
        const auto [at, fresh] = patterns_.try_emplace(text);
        if (!fresh) return at->second;
        try {
            const std::size_t measured = classes_.Work();
            const auto bound = PatternMaxMemBound(text, kPatternMaxMem, classes_);
            instructions_ += classes_.Work() - measured;
            if (bound && *bound > kCompileNowMaxMem) {
                at->second = std::make_shared<const LinePattern>(text, LinePattern::Later{}, *bound);
                const std::size_t program = *bound / kMaxMemPerInstruction;
                // Reading it costs a small part of compiling it (measured:
                // \pL{20}, 0.09 ms of 12).
                instructions_ += text.size() + program / 32;
                runInstructions_ += program;
                if (runInstructions_ > kMaxRunInstructions)
                    throw UsageError("the script's distinct patterns pass " +
                                     std::to_string(kMaxRunInstructions) +
                                     " compiled instructions here, as many as a run is given "
                                     "time to compile (identical patterns count once)");
                // Its program is counted while it lives (Spans).
                Charge(HeapSize(at->first) + 96 + 1024 + text.size());
            } else {
                at->second = std::make_shared<const LinePattern>(text);
                // The table's entry: its node, the key and the shared object's block.
                Charge(at->second->MemoryEstimate() + HeapSize(at->first) + 96);
                instructions_ += at->second->Instructions();
            }
        } catch (...) {
            patterns_.erase(at);
            throw;
        }
        if (instructions_ > kMaxCompiledInstructions)
            throw UsageError("the script's distinct patterns pass " +
                             std::to_string(kMaxCompiledInstructions) +
                             " compiled instructions here, as many as a script is given time "
                             "to compile (identical patterns count once)");
        return at->second;
    }

    std::size_t Used() const { return used_; }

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
    ClassSizes classes_;
    std::size_t used_ = 0;
    std::size_t instructions_ = 0;
    std::size_t runInstructions_ = 0;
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

// A pattern compiled when first used lives from that step to its last (a
// forbid's to the end of the run): the step of its last use lets it go. The
// patterns alive at once, with the rest of the script, stay within
// kMaxScriptMemory; the first step where they would not is refused.
void KeepPatternsWhileUsed(std::vector<ScriptStep>& steps, std::size_t used,
                           std::string_view fileName) {
    struct Span {
        std::size_t first, last;
        bool forbidden = false;
    };
    std::unordered_map<const LinePattern*, Span> spans;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const ScriptStep& step = steps[i];
        if (!IsCheck(step) || !step.regex->CompiledLater()) continue;
        Span& span = spans.try_emplace(step.regex.get(), Span{i, i}).first->second;
        span.last = i;
        span.forbidden = span.forbidden || step.kind == ScriptStep::Kind::Forbid;
    }
    std::vector<std::pair<std::size_t, std::ptrdiff_t>> changes;  // step, bytes
    for (auto& [pattern, span] : spans) {
        if (span.forbidden)
            span.last = steps.size();
        else
            steps[span.last].releaseAfter = true;
        const auto bytes = static_cast<std::ptrdiff_t>(pattern->MemoryEstimate());
        changes.emplace_back(span.first, bytes);
        changes.emplace_back(span.last + 1, -bytes);
    }
    // At one step, what is let go before what comes.
    std::sort(changes.begin(), changes.end());
    std::size_t alive = 0;
    for (const auto& [at, bytes] : changes) {
        alive = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(alive) + bytes);
        if (used + alive > kMaxScriptMemory)
            throw UsageError(OneLine(fileName) + ":" +
                             std::to_string(steps[std::min(at, steps.size() - 1)].line) +
                             ": the script's steps and compiled patterns pass " +
                             std::to_string(kMaxScriptMemory >> 20) +
                             " MiB here, as much as a script may hold (identical patterns "
                             "count once)");
    }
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
    KeepPatternsWhileUsed(steps, memory.Used(), fileName);
    return steps;
}

}  // namespace brevikon::script
