// SPDX-License-Identifier: GPL-3.0-or-later
// The board's name for its pseudo-terminal: a symbolic link, guarded by a
// lock file beside it (PATH.lock) that the board holds while it serves.
// A link whose lock nobody holds was left by a board that was killed, even
// when the new pseudo-terminal has the old one's number, and is replaced; a
// link whose lock is held belongs to a live board and is left alone.
#pragma once

#include <string>

namespace brevikon::board {

class PtyLink {
  public:
    PtyLink() = default;
    // Removes the link, as long as it still leads where the board put it,
    // and then the lock file, as long as it is still the one the board
    // holds (the same file, with the board's pid in it).
    ~PtyLink();
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    // Links `path` to `target`. On failure returns false with a message for
    // people in `error`.
    bool Create(const std::string& path, const std::string& target, std::string& error);

  private:
    bool Lock(std::string& error);
    void Unlock();

    std::string path_;
    std::string target_;
    std::string lockPath_;
    int lockFd_ = -1;
    bool linked_ = false;
};

}  // namespace brevikon::board
