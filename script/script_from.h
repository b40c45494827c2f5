// SPDX-License-Identifier: GPL-3.0-or-later
// A command log read back as a script of brevikon-cli: each frame the log
// sent becomes its command (with `addr`, `proto` and `bright` where they
// change), each line it received an `expect` of exactly that line, with a
// `within` from the logged times where the log has them. Used by
// `brevikon-cli script-from` on a saved log and by the log box's "Save as
// Script…".
//
// A logged line that begins with ':' is taken for a frame sent: the log
// holds nothing else that tells a sent frame from a received line. A frame
// that does not decode, or that its command would not build again byte for
// byte (a wrong trailer, an address written short), stays as a comment with
// the reason, and so do the lines received after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "script/saved_log.h"
#include "protocol/frame.h"

namespace brevikon::script {

// The `within` of an expect whose line came `replyMs` after what it waits
// from: twice that and 100 ms, in whole tenths of a second, at least
// kMinWithinMs, so that a reply the log shows in 3 ms makes no check that
// a busy machine fails.
inline constexpr int kMinWithinMs = 500;
inline constexpr int kMaxWithinMs = 3600 * 1000;
int WithinFor(std::int64_t replyMs);

// An RE2 pattern that matches exactly the line `shown` (UTF-8) and nothing
// else: anchored, its metacharacters escaped.
std::string ExactLinePattern(std::string_view shown);

// The longest pattern of at most `maxBytes` that matches the lines that
// begin with the whole characters of `shown` it holds: anchored at the
// start only, metacharacters escaped. `*taken`: how many bytes of `shown`.
std::string LineStartPattern(std::string_view shown, std::size_t maxBytes, std::size_t* taken);

// A word of a script line that reads back as `word`: quoted when it must be.
std::string ScriptWord(std::string_view word);

// Writes the script, a log line at a time.
class ScriptWriter {
  public:
    ScriptWriter();

    // Adds what `line` becomes. A logged frame kept as a comment is noted
    // (see TakeNotes).
    void Add(const LogLine& line);

    // The script text written since the last call.
    std::string Take();

    // Each frame kept as a comment since the last call, and each received
    // line expected only in part: its line number (0: none) and why.
    struct Note {
        int number = 0;
        std::string reason;
        bool comment = true;  // kept as a comment; else expected in part
    };
    std::vector<Note> TakeNotes();

  private:
    // `text`: the line's text as UTF-8; `shown`: as brevikon-cli shows it.
    void AddFrame(const LogLine& line, const std::string& text, const std::string& shown);
    // Writes the frame `bytes` (no carriage return) as its command; empty
    // when done, else why not.
    std::string TryFrame(const std::string& bytes, std::optional<std::int64_t> ms);
    void AddReceived(const LogLine& line, const std::string& shown);
    void Comment(std::string_view what, std::string_view shown);
    // The reason the script parser gives for `text`, or none when it takes it.
    std::optional<std::string> Refusal(const std::string& text);

    std::string out_;
    std::vector<Note> notes_;
    std::optional<std::string> addr_;  // as the script has set them so far
    std::optional<TProtoVariant> proto_;
    std::optional<std::int32_t> bright_;
    bool frameSent_ = false;             // a frame became a command
    bool frameKept_ = false;             // the last frame is a comment
    std::optional<std::int64_t> since_;  // when the last frame or expected line came
    std::unordered_map<std::string, std::optional<std::string>> checked_;
};

}  // namespace brevikon::script
