// SPDX-License-Identifier: GPL-3.0-or-later
// What the log box shows after lines were added in small steps, painted by
// moving what was on screen and painting only the new rows, equals a paint
// of the whole box; so does a held box that repaints only its notice.
#include <QImage>
#include <QScreen>
#include <string>

#include "log_support.h"

namespace brevikon::test {
namespace {

class LogPaintTest : public LogBoxTest {
  protected:
    void SetUp() override {
        LogBoxTest::SetUp();
        // No blinking caret to tell two pictures apart.
        form->setFocus();
        log->clearFocus();
    }

    // The box as the screen has it.
    QImage Shown() const {
        const QPoint at = log->mapTo(form.get(), QPoint(0, 0));
        return form->screen()
            ->grabWindow(form->winId(), at.x(), at.y(), log->width(), log->height())
            .toImage();
    }

    // Adds `count` lines, each painted before the next comes.
    void AddPainted(int count, const std::string& prefix) {
        for (int i = 0; i < count; ++i) {
            const long long before = log->Paints();
            form->LogAdd(prefix + std::to_string(i) + " " + std::string(i % 50, 'x'));
            ASSERT_TRUE(WaitFor([&] { return log->Paints() > before; }));
        }
    }

    void ExpectSameAsAWholePaint() {
        const QImage shown = Shown();
        log->repaint();
        const QImage whole = Shown();
        ASSERT_FALSE(whole.isNull());
        EXPECT_EQ(shown, whole);
    }
};

TEST_F(LogPaintTest, LinesAddedOneByOne) {
    AddPainted(60, "line ");
    ExpectSameAsAWholePaint();
    // Added in twos and threes between paints, some wrapping.
    for (int i = 0; i < 20; ++i) {
        const long long before = log->Paints();
        for (int j = 0; j <= i % 3; ++j) form->LogAdd(std::string(20 + 7 * j, 'a' + j));
        ASSERT_TRUE(WaitFor([&] { return log->Paints() > before; }));
    }
    ExpectSameAsAWholePaint();
}

TEST_F(LogPaintTest, HeldWhileScrolledBack) {
    AddPainted(60, "line ");
    log->SetHold(true);
    log->SetCaret({5, 0});
    AddPainted(30, "held ");
    EXPECT_EQ(log->HoldNotice(), QStringLiteral("Hold: 30 new lines"));
    ExpectSameAsAWholePaint();
}

// bClear while held starts the notice's count again on screen too.
TEST_F(LogPaintTest, ClearedWhileHeld) {
    AddPainted(60, "line ");
    log->SetHold(true);
    AddPainted(30, "held ");
    const long long before = log->Paints();
    form->findChild<QPushButton*>(QStringLiteral("bClear"))->click();
    ASSERT_TRUE(WaitFor([&] { return log->Paints() > before; }));
    EXPECT_EQ(log->HoldNotice(), QStringLiteral("Hold: 0 new lines"));
    ExpectSameAsAWholePaint();
    AddPainted(2, "after ");
    EXPECT_EQ(log->HoldNotice(), QStringLiteral("Hold: 2 new lines"));
    ExpectSameAsAWholePaint();
}

}  // namespace
}  // namespace brevikon::test
