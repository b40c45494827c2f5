// SPDX-License-Identifier: GPL-3.0-or-later
// The patterns of a script's expect: RE2 syntax, matched in time linear in
// the length of the line, so no pattern can hold a session past its time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace brevikon::script {

// What RE2 may use for one pattern (its max_mem): compiling stops there, so
// no single pattern can take long or much memory to check.
inline constexpr std::size_t kPatternMaxMem = 1u << 20;

class LinePattern {
  public:
    // Throws UsageError "not a regular expression (RE2 syntax): /TEXT/ (why)"
    // for what RE2 cannot take, back-references and look-arounds among it,
    // and one for a pattern that needs more than kPatternMaxMem.
    explicit LinePattern(std::string_view text);
    ~LinePattern();
    LinePattern(LinePattern&&) noexcept;
    LinePattern& operator=(LinePattern&&) noexcept;

    const std::string& Text() const { return text_; }
    // Whether the pattern matches anywhere in the UTF-8 line; ^ and $ are
    // its start and its real end.
    bool Search(std::string_view line) const;
    // The size of the compiled pattern: what a match costs per byte of line.
    int Size() const;
    // What the compiled pattern holds in memory, estimated from the size of
    // its program, on the high side.
    std::size_t MemoryEstimate() const;
    // The instructions of its program: what compiling it cost, about 1 to
    // 3 µs each (a Unicode class is among the slowest).
    std::size_t Instructions() const;

  private:
    std::string text_;
    std::unique_ptr<re2::RE2> re_;
};

}  // namespace brevikon::script
