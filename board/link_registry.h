// SPDX-License-Identifier: GPL-3.0-or-later
// Where running boards say which link they serve, so the window's port list
// can offer them wherever they are (a link under /tmp, a bare /dev/pts/N).
//
// One file per board in a folder of the user's own: $XDG_RUNTIME_DIR/brevikon/boards,
// or /tmp/brevikon-UID/boards where there is no runtime folder. The file is
// named after the board's pid and a random nonce (PID-NONCE.link, a name
// that does not come back with the pid) and holds the link's absolute path
// and a line break. The board holds a lock on it while it runs and removes it at its end;
// a file nobody holds a lock on was left by a board that was killed, and
// whoever lists the links removes it.
#pragma once

#include <string>
#include <vector>

namespace brevikon::board {

// The folder, made (mode 0700) if it is missing; empty when it cannot be
// made or is not the user's own.
std::string LinkRegistryDir();

class LinkRegistration {
  public:
    LinkRegistration() = default;
    // Withdraws the entry.
    ~LinkRegistration();
    LinkRegistration(const LinkRegistration&) = delete;
    LinkRegistration& operator=(const LinkRegistration&) = delete;

    // Registers `link` (made absolute) for as long as this object lives. On
    // failure returns false with a message for people in `error`; the board
    // serves on all the same.
    bool Register(const std::string& link, std::string& error);

  private:
    std::string entry_;
    int fd_ = -1;
};

// The links of the boards running now, each a pseudo-terminal or a link to
// one, without repeats. Entries left by
// boards that were killed are removed on the way.
std::vector<std::string> RegisteredBoardLinks();

namespace detail {
// Called, when set, after RegisteredBoardLinks has found an entry dead and
// before it removes it: a test's way to put a new entry there meanwhile.
extern void (*gBeforeDeadEntryRemoved)(const std::string& entry);
}  // namespace detail

}  // namespace brevikon::board
