// SPDX-License-Identifier: GPL-3.0-or-later
// The patterns of a script's expect: RE2 syntax, matched in time linear in
// the length of the line, so no pattern can hold a session past its time.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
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
    // A pattern checked now and compiled when it is first used: for one that
    // is known to compile within kPatternMaxMem (PatternMaxMemBound). Throws
    // the same UsageError for what RE2 cannot take; reading it costs little.
    // `bound`: the max_mem it is known to compile within, which is also
    // what it is counted to hold once compiled.
    struct Later {};
    LinePattern(std::string_view text, Later, std::size_t bound);
    ~LinePattern();
    LinePattern(const LinePattern&) = delete;
    LinePattern& operator=(const LinePattern&) = delete;

    const std::string& Text() const { return text_; }
    // Whether the pattern matches anywhere in the UTF-8 line; ^ and $ are
    // its start and its real end. May be called from any thread.
    bool Search(std::string_view line) const;
    // The size of the compiled pattern: what a match costs per byte of line.
    int Size() const;
    // What the compiled pattern holds in memory, estimated from the size of
    // its program, on the high side; for one compiled later, its bound.
    std::size_t MemoryEstimate() const;
    // The instructions of its program: what compiling it cost, about 1 to
    // 3 µs each (a Unicode class is among the slowest). Compiles it.
    std::size_t Instructions() const;
    // A pattern compiled when first used lets its program go until it is
    // used again (a search still under way keeps it).
    void Release() const;
    bool CompiledLater() const { return later_; }
    // Whether its program is there now (one compiled later: in use).
    bool Compiled() const;

  private:
    std::shared_ptr<const re2::RE2> Program() const;

    std::string text_;
    bool later_ = false;
    std::size_t bound_ = 0;
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const re2::RE2> re_;
};

}  // namespace brevikon::script
