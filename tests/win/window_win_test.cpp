// SPDX-License-Identifier: GPL-3.0-or-later
// What the window owes Windows in particular: a frame Windows (and a window
// manager under wine) cannot resize, and Hold that follows the system's
// Scroll Lock state, so a press made up to match the keyboard's light ends
// no hold.
#include <windows.h>

#include "log_support.h"

namespace brevikon::test {
namespace {

class WindowOnWindows : public LogBoxTest {
  protected:
    void TearDown() override {
        SetScrollLock(false);
        LogBoxTest::TearDown();
    }

    // The Scroll Lock state as the thread's input has it.
    static void SetScrollLock(bool on) {
        BYTE keys[256];
        ASSERT_TRUE(GetKeyboardState(keys));
        keys[VK_SCROLL] = static_cast<BYTE>(on ? (keys[VK_SCROLL] | 1) : (keys[VK_SCROLL] & ~1));
        ASSERT_TRUE(SetKeyboardState(keys));
    }
};

TEST_F(WindowOnWindows, FrameOffersNoResizingMinimisingOrMaximising) {
    const auto hwnd = reinterpret_cast<HWND>(form->winId());
    const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    EXPECT_EQ(style & WS_THICKFRAME, 0) << std::hex << style;
    EXPECT_EQ(style & WS_MAXIMIZEBOX, 0) << std::hex << style;
    EXPECT_EQ(style & WS_MINIMIZEBOX, 0) << std::hex << style;
    EXPECT_NE(style & WS_SYSMENU, 0) << std::hex << style;  // the close box
    RECT client{};
    ASSERT_TRUE(GetClientRect(hwnd, &client));
    EXPECT_EQ(client.right - client.left, 553);
    EXPECT_EQ(client.bottom - client.top, 241);
}

// Each row: the system's Scroll Lock state as a press leaves it, and Hold
// after the press. The menu entry and Ctrl+End work beside it as ever.
TEST_F(WindowOnWindows, HoldFollowsTheSystemsScrollLockState) {
    form->LogAdd("A0");
    const struct {
        const char* name;
        bool lockAfter;
        bool holdAfter;
    } presses[] = {
        {"a press that lights it", true, true},
        {"one made up to match the light", true, true},
        {"a press that puts it out", false, false},
        {"one made up to match again", false, false},
        {"lit once more", true, true},
    };
    for (const auto& p : presses) {
        SCOPED_TRACE(p.name);
        SetScrollLock(p.lockAfter);
        Key(Qt::Key_ScrollLock);
        EXPECT_EQ(log->Held(), p.holdAfter);
        // Typing and a logged line leave it as it is.
        Key(Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        form->LogAdd("line");
        EXPECT_EQ(log->Held(), p.holdAfter);
    }

    // Ctrl+End ends a hold whatever the light says; the menu entry turns it
    // over.
    Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_FALSE(log->Held());
    ContextMenu(QStringLiteral("Hold"));
    EXPECT_TRUE(log->Held());
    ContextMenu(QStringLiteral("Hold"));
    EXPECT_FALSE(log->Held());
}

}  // namespace
}  // namespace brevikon::test
