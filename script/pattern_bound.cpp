// SPDX-License-Identifier: GPL-3.0-or-later
#include "script/pattern_bound.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <tuple>
#include <cstdint>
#include <vector>

namespace brevikon::script {

namespace {

// What each piece adds to a program, in instructions, on the high side:
// a literal character (up to four bytes of UTF-8, with case folding a class
// of its variants), an empty-width assertion, a group's captures, a
// repetition's loop, an alternative's branch, and what the program begins
// and ends with beyond one literal.
constexpr std::size_t kLiteral = 16;
constexpr std::size_t kPlainByte = 1;
constexpr std::size_t kEmptyWidth = 2;
constexpr std::size_t kCapture = 2;
constexpr std::size_t kLoop = 4;
constexpr std::size_t kBranch = 2;
constexpr std::size_t kMargin = 64;

// What one try to compile a class within `maxMem` costs, counted as the
// instructions of a finished program cost (measured: a finished program has
// about three for each of max_mem's), and reading the class each time.
std::size_t ProbeWork(std::size_t maxMem) {
    return 3 * maxMem / kMaxMemPerInstruction + 500;
}

bool CompilesWithin(const std::string& pattern, std::size_t maxMem) {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_log_errors(false);
    options.set_max_mem(static_cast<int64_t>(maxMem));
    return RE2(re2::StringPiece(pattern.data(), pattern.size()), options).ok();
}

// A group being read: what its alternatives add up to, and the last piece,
// which a repetition that follows multiplies.
struct Group {
    bool capture = false;
    std::size_t sum = 0;  // max_mem
    std::size_t branches = 1;
    std::size_t last = 0;
    bool hasLast = false;
    void Add(std::size_t cost) {
        sum += cost;
        last = cost;
        hasLast = true;
    }
};

// {n}, {n,} or {n,m} at `at`: the most copies RE2 makes of what it repeats
// (a loop counted as one more), and the length; none when it is no
// repetition (then '{' is a literal).
std::optional<std::pair<std::size_t, std::size_t>> Repetition(std::string_view p,
                                                              std::size_t at) {
    std::size_t i = at + 1;
    auto number = [&](std::size_t& value) {
        const std::size_t start = i;
        // As RE2 reads it: "{01}" is no repetition but four literals.
        if (i + 1 < p.size() && p[i] == '0' && p[i + 1] >= '0' && p[i + 1] <= '9') return false;
        value = 0;
        while (i < p.size() && p[i] >= '0' && p[i] <= '9' && i - start < 5)
            value = value * 10 + static_cast<std::size_t>(p[i++] - '0');
        return i > start;
    };
    std::size_t n = 0, m = 0;
    if (!number(n)) return std::nullopt;
    if (i < p.size() && p[i] == '}') return std::pair{n, i + 1 - at};
    if (i >= p.size() || p[i] != ',') return std::nullopt;
    ++i;
    if (i < p.size() && p[i] == '}') return std::pair{n + 1, i + 1 - at};
    if (!number(m) || i >= p.size() || p[i] != '}') return std::nullopt;
    return std::pair{std::max(m, n), i + 1 - at};
}

// The end of the bracketed class that begins at `at` (one past its ']').
std::optional<std::size_t> ClassEnd(std::string_view p, std::size_t at) {
    std::size_t i = at + 1;
    if (i < p.size() && p[i] == '^') ++i;
    if (i < p.size() && p[i] == ']') ++i;
    while (i < p.size()) {
        if (p[i] == ']') return i + 1;
        if (p[i] == '\\' && i + 1 < p.size()) {
            const char e = p[i + 1];
            i += 2;
            if ((e == 'p' || e == 'P' || e == 'x') && i < p.size() && p[i] == '{') {
                const std::size_t close = p.find('}', i);
                if (close == std::string_view::npos) return std::nullopt;
                i = close + 1;
            }
            continue;
        }
        if (p[i] == '[' && i + 1 < p.size() && p[i + 1] == ':') {
            const std::size_t close = p.find(":]", i + 2);
            if (close == std::string_view::npos) return std::nullopt;
            i = close + 2;
            continue;
        }
        ++i;
    }
    return std::nullopt;
}

std::size_t Utf8Length(unsigned char lead) {
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

}  // namespace

std::optional<std::size_t> ClassSizes::Measure(const std::string& pattern, std::size_t limit) {
    // Doubled until it compiles, then halved towards the least that does,
    // within a sixteenth: the answer is never below what RE2 needs.
    std::size_t low = 0, high = 1024;
    for (;;) {
        work_ += ProbeWork(high);
        if (CompilesWithin(pattern, high)) break;
        if (high >= limit) return std::nullopt;
        low = high;
        high = std::min(high * 2, limit);
    }
    for (int step = 0; step < 4 && high - low > 1; ++step) {
        const std::size_t middle = low + (high - low) / 2;
        work_ += ProbeWork(middle);
        (CompilesWithin(pattern, middle) ? high : low) = middle;
    }
    return high;
}

std::size_t ClassSizes::Base(const std::string& flags) {
    const std::size_t which =
        (flags.find('i') != std::string::npos) + 2 * (flags.find('s') != std::string::npos);
    if (!base_[which]) {
        // Found to the byte: the least max_mem that compiles one literal.
        std::size_t low = 0, high = 4096;
        const std::string one = flags + "a";
        while (high - low > 1) {
            const std::size_t middle = low + (high - low) / 2;
            (CompilesWithin(one, middle) ? high : low) = middle;
        }
        work_ += 12 * ProbeWork(high);
        base_[which] = high;
    }
    return *base_[which];
}

std::optional<std::size_t> ClassSizes::Of(const std::string& flags, std::string_view klass,
                                          std::size_t limit) {
    std::string key = flags;
    key += klass;
    if (const auto found = sizes_.find(key); found != sizes_.end()) {
        const auto& [size, measuredTo] = found->second;
        if (size) return *size <= limit ? size : std::nullopt;
        if (limit <= measuredTo) return std::nullopt;
        sizes_.erase(found);
    }
    // Taken from the class's own measure what a pattern of one literal
    // needs, what is left is the class's part, and the literal's.
    const std::size_t base = Base(flags);
    std::optional<std::size_t> size = Measure(key, limit);
    if (size) *size = *size - std::min(*size, base) + kPlainByte * kMaxMemPerInstruction;
    sizes_.emplace(std::move(key), std::pair{size, limit});
    return size;
}

std::optional<std::size_t> PatternMaxMemBound(std::string_view p, std::size_t limit,
                                              ClassSizes& classes) {
    // Flags anywhere: every class is measured under each setting that
    // changes its size, and a literal may become a class of its variants.
    bool flagged = false;
    for (std::size_t at = p.find("(?"); at != std::string_view::npos; at = p.find("(?", at + 1))
        if (at + 2 < p.size() && p[at + 2] != ':' && p[at + 2] != 'P') flagged = true;
    const std::size_t literal = flagged ? kLiteral : 0;
    const std::string settings[] = {"", "(?i)", "(?s)", "(?is)"};

    std::optional<std::size_t> failed;
    std::vector<Group> groups(1);
    auto classCost = [&](std::string_view klass) -> std::optional<std::size_t> {
        std::size_t most = 0;
        for (const std::string& flags : settings) {
            const auto size = classes.Of(flags, klass, limit);
            if (!size) return std::nullopt;
            most = std::max(most, *size);
            if (!flagged) break;
        }
        return most;
    };
    const std::size_t inst = kMaxMemPerInstruction;
    std::size_t i = 0;
    while (i < p.size()) {
        Group& g = groups.back();
        const char c = p[i];
        if (c == '(') {
            Group inner;
            inner.capture = true;
            if (i + 1 < p.size() && p[i + 1] == '?') {
                inner.capture = false;
                std::size_t j = i + 2;
                if (j < p.size() && p[j] == 'P') {
                    const std::size_t close = p.find('>', j);
                    if (close == std::string_view::npos) return failed;
                    inner.capture = true;
                    i = close + 1;
                    groups.push_back(inner);
                    continue;
                }
                while (j < p.size() && std::string_view("imsU-").find(p[j]) != std::string_view::npos)
                    ++j;
                if (j >= p.size()) return failed;
                if (p[j] == ')') {  // flags alone: no piece
                    i = j + 1;
                    g.hasLast = false;
                    continue;
                }
                if (p[j] != ':') return failed;
                i = j + 1;
            } else {
                ++i;
            }
            groups.push_back(inner);
            continue;
        }
        if (c == ')') {
            if (groups.size() < 2) return failed;
            const Group done = groups.back();
            groups.pop_back();
            groups.back().Add(done.sum + done.branches * kBranch * inst +
                              (done.capture ? kCapture * inst : 0));
            ++i;
            continue;
        }
        if (c == '|') {
            ++g.branches;
            g.hasLast = false;
            ++i;
            continue;
        }
        if (c == '*' || c == '+' || c == '?' || c == '{') {
            std::size_t copies = 1, length = 1;
            if (c == '{') {
                const auto repetition = Repetition(p, i);
                if (!repetition) {  // a literal '{'
                    g.Add((literal ? literal : kPlainByte) * inst);
                    ++i;
                    continue;
                }
                std::tie(copies, length) = *repetition;
            }
            if (!g.hasLast) return failed;
            const std::size_t repeated = copies * (g.last + kLoop * inst) + kLoop * inst;
            g.sum = g.sum - g.last + repeated;
            g.last = repeated;
            i += length;
            if (i < p.size() && p[i] == '?') ++i;  // not greedy
            if (g.sum > limit) return failed;
            continue;
        }
        if (c == '[') {
            const auto end = ClassEnd(p, i);
            if (!end) return failed;
            const auto cost = classCost(p.substr(i, *end - i));
            if (!cost) return failed;
            g.Add(*cost);
            i = *end;
            continue;
        }
        if (c == '.') {
            const auto cost = classCost(".");
            if (!cost) return failed;
            g.Add(*cost);
            ++i;
            continue;
        }
        if (c == '^' || c == '$') {
            g.Add(kEmptyWidth * inst);
            ++i;
            continue;
        }
        if (c == '\\') {
            if (i + 1 >= p.size()) return failed;
            const char e = p[i + 1];
            if (e == 'p' || e == 'P') {
                std::size_t end = i + 3;
                if (i + 2 < p.size() && p[i + 2] == '{') {
                    const std::size_t close = p.find('}', i + 2);
                    if (close == std::string_view::npos) return failed;
                    end = close + 1;
                }
                if (end > p.size()) return failed;
                const auto cost = classCost(p.substr(i, end - i));
                if (!cost) return failed;
                g.Add(*cost);
                i = end;
                continue;
            }
            if (std::string_view("dDsSwW").find(e) != std::string_view::npos) {
                const auto cost = classCost(p.substr(i, 2));
                if (!cost) return failed;
                g.Add(*cost);
                i += 2;
                continue;
            }
            if (std::string_view("bBAz").find(e) != std::string_view::npos) {
                g.Add(kEmptyWidth * inst);
                i += 2;
                continue;
            }
            if (e == 'x') {
                std::size_t end = i + 4;
                if (i + 2 < p.size() && p[i + 2] == '{') {
                    const std::size_t close = p.find('}', i + 2);
                    if (close == std::string_view::npos) return failed;
                    end = close + 1;
                }
                g.Add((literal ? literal : 4 + kPlainByte) * inst);
                i = std::min(end, p.size());
                continue;
            }
            // \a \f \t \n \r \v and escaped punctuation: one character.
            const auto byte = static_cast<unsigned char>(e);
            if (std::string_view("aftnrv").find(e) != std::string_view::npos ||
                (byte < 0x80 && !std::isalnum(byte))) {
                g.Add((literal ? literal : 2 * kPlainByte) * inst);
                i += 2;
                continue;
            }
            return failed;  // \Q...\E, \C, octal: not reckoned with
        }
        // A character as it stands: its UTF-8 bytes.
        const std::size_t length = Utf8Length(static_cast<unsigned char>(c));
        g.Add((literal ? literal : length + kPlainByte) * inst);
        i += length;
    }
    if (groups.size() != 1) return failed;
    const Group& top = groups.back();
    std::size_t base = 0;
    for (const std::string& flags : settings) {
        base = std::max(base, classes.Base(flags));
        if (!flagged) break;
    }
    const std::size_t bound = base + top.sum + top.branches * kBranch * inst + kMargin * inst;
    if (bound > limit) return failed;
    return bound;
}

}  // namespace brevikon::script
