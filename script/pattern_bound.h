// SPDX-License-Identifier: GPL-3.0-or-later
// How much RE2 may need to compile a pattern, told without compiling it: an
// upper bound on the max_mem with which it compiles, from the pattern's
// syntax and the measured size of each character class in it. A pattern is
// then compiled only when a run first needs it, and still never fails to.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace brevikon::script {

// What RE2 spends on one instruction of a program it compiles, in max_mem:
// two thirds of max_mem go to the program, 32 bytes an instruction (an
// instruction and what compiling it holds).
inline constexpr std::size_t kMaxMemPerInstruction = 48;

// The classes of a script, each measured once (`.`, \pL, [a-z], ...).
class ClassSizes {
  public:
    // The max_mem one class adds to a pattern (`flags` "", "(?i)", ...),
    // measured with RE2 up to `limit`; none when it needs more.
    std::optional<std::size_t> Of(const std::string& flags, std::string_view klass,
                                  std::size_t limit);
    // The least max_mem with which RE2 compiles a pattern of one literal
    // under `flags`: what every program holds beyond its pieces.
    std::size_t Base(const std::string& flags);
    // The instructions compiled so far to measure classes.
    std::size_t Work() const { return work_; }

  private:
    std::optional<std::size_t> Measure(const std::string& pattern, std::size_t limit);
    // Each class's part, or none when it needs more than the limit it was
    // measured to.
    std::unordered_map<std::string, std::pair<std::optional<std::size_t>, std::size_t>> sizes_;
    std::optional<std::size_t> base_[4];
    std::size_t work_ = 0;
};

// An upper bound on the max_mem with which RE2 compiles `pattern` (a pattern
// RE2 has parsed), at most `limit`; none when it may need more, or when the
// pattern uses syntax the bound does not reckon with (\Q...\E, \C, octal).
std::optional<std::size_t> PatternMaxMemBound(std::string_view pattern, std::size_t limit,
                                              ClassSizes& classes);

}  // namespace brevikon::script
