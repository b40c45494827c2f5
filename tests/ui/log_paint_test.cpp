// SPDX-License-Identifier: GPL-3.0-or-later
// What the log box shows after lines were added in small steps, painted by
// moving what was on screen and painting only the new rows, equals a paint
// of the whole box; so does a held box that repaints only its notice, also
// after bClear. Bytes without a character to show are drawn as marks.
#include <QClipboard>
#include <QImage>
#include <QScreen>
#include <algorithm>
#include <string>
#include <vector>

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

// Ink in `image` within `cell`: how many pixels of each row differ from the
// ground.
std::vector<int> InkPerRow(const QImage& image, const QRect& cell, QRgb ground) {
    std::vector<int> rows;
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
        int ink = 0;
        for (int x = cell.left(); x <= cell.right(); ++x) ink += image.pixel(x, y) != ground;
        rows.push_back(ink);
    }
    return rows;
}

// DEL (0x7F) and 0x98 have no character to show: each is a framed mark with
// its digits, as wide as its place in the row, also selected; Ctrl+C copies
// them as "[7F]" and "[98]".
TEST_F(LogPaintTest, DelAnd98ShowAsMarksAndCopyAsBracketedHex) {
    form->LogAdd("DEL\x7FX");
    form->LogAdd(
        "A\x98"
        "B");
    form->LogAdd("DELX");
    RunFor(60);
    const QImage shown = Shown();
    const QRgb ground = log->palette().color(QPalette::Base).rgb();
    for (const LogPos at : {LogPos{0, 3}, LogPos{1, 1}}) {
        SCOPED_TRACE(at.column);
        const QRect from = log->PosRect(at);
        const QRect to = log->PosRect({at.line, at.column + 1});
        ASSERT_FALSE(from.isNull());
        // It takes room: the text behind it moves right.
        ASSERT_GT(to.left() - from.left(), 6);
        const QRect cell(from.left(), from.top(), to.left() - from.left(), from.height());
        const std::vector<int> ink = InkPerRow(shown, cell, ground);
        // A frame: a row of ink across most of the cell near its top and
        // near its bottom, and ink between them.
        const auto half = static_cast<std::size_t>(ink.size() / 2);
        const int across = cell.width() * 2 / 3;
        EXPECT_GE(*std::max_element(ink.begin(), ink.begin() + static_cast<long>(half)), across);
        EXPECT_GE(*std::max_element(ink.begin() + static_cast<long>(half), ink.end()), across);
    }
    // "DELX" without the mark is narrower by the mark's width.
    EXPECT_LT(log->PosRect({2, 4}).left(), log->PosRect({0, 5}).left());

    // Selected, the mark is drawn in the selection's colours.
    log->SetCaret({0, 0});
    log->SetCaret({1, 3}, true);
    RunFor(60);
    const QImage selected = Shown();
    const QRect from = log->PosRect({0, 3});
    const QRect cell(from.left(), from.top(), log->PosRect({0, 4}).left() - from.left(),
                     from.height());
    const QRgb band = log->palette().color(QPalette::Highlight).rgb();
    const std::vector<int> ink = InkPerRow(selected, cell, band);
    EXPECT_GE(*std::max_element(ink.begin(), ink.end()), cell.width() * 2 / 3);

    log->setFocus();
    SendKey(log, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("DEL[7F]X\nA[98]B"));
}

}  // namespace
}  // namespace brevikon::test
