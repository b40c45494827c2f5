// SPDX-License-Identifier: GPL-3.0-or-later
// The registry of boards' links, in a runtime folder of the test's own: a
// killed board's entry is dropped by the next look, and a new board's entry
// put under the same name while the look is about to drop the old one stays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "board/link_registry.h"

namespace brevikon::test {
namespace {

namespace fs = std::filesystem;
using board::RegisteredBoardLinks;

// A pseudo-terminal slave that exists while the test runs.
struct Pty {
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) path = ptsname(master);
    }
    ~Pty() {
        if (master >= 0) close(master);
    }
    int master = -1;
    std::string path;
};

class LinkRegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/brevikon-registry-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        runtime = tmpl;
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old != nullptr) saved = old;
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        dir = board::LinkRegistryDir();
        ASSERT_EQ(dir, runtime + "/brevikon/boards");
        ASSERT_FALSE(dead.path.empty());
        ASSERT_FALSE(fresh.path.empty());
    }
    void TearDown() override {
        board::detail::gBeforeDeadEntryRemoved = nullptr;
        if (saved.empty()) unsetenv("XDG_RUNTIME_DIR");
        else setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        fs::remove_all(runtime);
    }

    // An entry file with `link` in it; held locked (a running board) when
    // `lockFd` is given, which then keeps the descriptor.
    static void WriteEntry(const std::string& path, const std::string& link, int* lockFd) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string text = link + "\n";
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        if (lockFd == nullptr) {
            close(fd);
            return;
        }
        ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        *lockFd = fd;
    }

    std::string runtime, saved, dir;
    Pty dead, fresh;
};

// A board killed with its entry left, and a new board that comes up under
// the same name just as a reader, having found the old entry unlocked, is
// about to remove it (the new board renames its locked entry into place, as
// a board registers). The reader removes the dead entry and lists nothing in
// the first case; in the second it leaves the new entry and lists its link.
TEST_F(LinkRegistryTest, ADeadEntryGoesAndANewOneUnderItsNameStays) {
    static int freshFd;
    static std::string freshLink;
    for (const bool newBoardMeanwhile : {false, true}) {
        SCOPED_TRACE(newBoardMeanwhile ? "a new board under the same name meanwhile" : "dead only");
        const std::string entry = dir + "/4242-00000000000000aa.link";
        WriteEntry(entry, dead.path, nullptr);
        freshFd = -1;
        freshLink = fresh.path;
        board::detail::gBeforeDeadEntryRemoved = nullptr;
        if (newBoardMeanwhile) {
            board::detail::gBeforeDeadEntryRemoved = [](const std::string& at) {
                const std::string temp = fs::path(at).parent_path() / ".4242-new";
                WriteEntry(temp, freshLink, &freshFd);
                ASSERT_EQ(rename(temp.c_str(), at.c_str()), 0);
            };
        }
        const std::vector<std::string> listed = RegisteredBoardLinks();
        board::detail::gBeforeDeadEntryRemoved = nullptr;
        if (!newBoardMeanwhile) {
            EXPECT_FALSE(fs::exists(entry));
            EXPECT_TRUE(listed.empty());
            continue;
        }
        EXPECT_TRUE(fs::exists(entry)) << "the new board's entry was removed";
        // The next look lists the new board, whose entry is locked.
        EXPECT_EQ(RegisteredBoardLinks(), std::vector<std::string>{fresh.path});
        close(freshFd);
        fs::remove(entry);
    }
}

// Two registrations, as two boards one after the other under the same pid
// would make them, get names of their own.
TEST_F(LinkRegistryTest, RegistrationsGetNamesOfTheirOwn) {
    std::string error;
    board::LinkRegistration first, second;
    ASSERT_TRUE(first.Register(dead.path, error)) << error;
    ASSERT_TRUE(second.Register(fresh.path, error)) << error;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0], names[1]);
    for (const std::string& n : names) EXPECT_EQ(n.rfind(std::to_string(getpid()) + "-", 0), 0u) << n;
    std::vector<std::string> listed = RegisteredBoardLinks();
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> both{dead.path, fresh.path};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(listed, both);
}

}  // namespace
}  // namespace brevikon::test
