// SPDX-License-Identifier: GPL-3.0-or-later
// "Show times": off at first, switched from the context menu and remembered;
// the local time of each logged line painted in front of it, dimmer than the
// text, none for typed lines; copied with the text while shown.
#include <QClipboard>
#include <QImage>
#include <QSettings>

#include "log_tools_support.h"

namespace brevikon::test {
namespace {

class LogTimesTest : public LogToolsTest {
  protected:
    void SetUp() override {
        LogToolsTest::SetUp();
        QApplication::clipboard()->clear();
    }

    void Reopen() {
        form.reset();
        FormTest::SetUp();
        log = form->Debug;
        commands = log->Commands();
    }
};

TEST_F(LogTimesTest, OffAtFirstSwitchedFromTheMenuAndRemembered) {
    EXPECT_FALSE(log->ShowTimes());
    const QStringList entries = PickFromMenu(QStringLiteral("Show times"));
    for (const char* entry : {"Find…", "Find Next", "Find Previous", "Show times", "Save As…",
                              "Log to File…"}) {
        EXPECT_TRUE(entries.contains(QString::fromUtf8(entry))) << entry;
    }
    EXPECT_TRUE(log->ShowTimes());
    EXPECT_TRUE(commands->ShowTimesAction()->isChecked());

    Reopen();
    EXPECT_TRUE(log->ShowTimes());
    PickFromMenu(QStringLiteral("Show times"));
    EXPECT_FALSE(log->ShowTimes());
    Reopen();
    EXPECT_FALSE(log->ShowTimes());
}

// The darkest pixel of `rect` in `image`, by lightness; 255 for none.
int Darkest(const QImage& image, QRect rect) {
    int darkest = 255;
    rect &= image.rect();
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            darkest = std::min(darkest, QColor(image.pixel(x, y)).lightness());
        }
    }
    return darkest;
}

TEST_F(LogTimesTest, PaintedInFrontOfLoggedLinesOnlyAndDimmer) {
    form->LogAdd("0123456789[0D]");
    TypeInto(log, QStringLiteral("typed"));
    form->LogAdd("0123456789[0D]");
    ASSERT_EQ(log->toPlainText(), QStringLiteral("0123456789[0D]\ntyped\n0123456789[0D]\n"));
    QApplication::processEvents();
    const int textLeft = log->PosRect({0, 0}).left();

    commands->SetShowTimes(true);
    QApplication::processEvents();
    const QRect first = log->PosRect({0, 0});
    const QRect typed = log->PosRect({1, 0});
    // The text moves right by a time's width, typed lines too, so columns stay.
    EXPECT_GT(first.left() - textLeft, log->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")));
    EXPECT_EQ(typed.left(), first.left());

    const QImage image = log->grab().toImage();
    const int base = QColor(log->palette().color(QPalette::Base)).lightness();
    auto column = [&](const QRect& row) {
        return QRect(textLeft, row.top(), first.left() - textLeft - 1, row.height());
    };
    const int time = Darkest(image, column(first));
    const int text = Darkest(image, QRect(first.left(), first.top(), 60, first.height()));
    EXPECT_LT(time, base) << "no time painted";
    EXPECT_EQ(Darkest(image, column(typed)), base) << "a typed line got a time";
    EXPECT_LT(Darkest(image, column(log->PosRect({2, 0}))), base);
    EXPECT_GT(time, text) << "the time is not dimmer than the text";
}

// A flood's lines (CR/LF: each after the first begins with the LF) keep to
// one row each with their times, in the window's 241-pixel log.
TEST_F(LogTimesTest, AFloodLineAndItsTimeShareOneRow) {
    form->LogAdd("123456789[0D]");
    form->LogAdd("[0A]123456789[0D]");
    form->LogAdd("[0A]OK[0D]");
    commands->SetShowTimes(true);
    QApplication::processEvents();
    ASSERT_EQ(log->width(), 241);
    for (std::size_t line = 0; line < 3; ++line) EXPECT_EQ(log->RowCount(line), 1) << line;
}

TEST_F(LogTimesTest, CopiedWithTheTextWhileShown) {
    form->LogAdd("abc");
    TypeInto(log, QStringLiteral("typed"));
    form->LogAdd("\xCF\xF0\xE8\xE2\xE5\xF2");  // "Привет"
    const std::string t0 = TimeOf(log->Store().Time(0));
    const std::string t2 = TimeOf(log->Store().Time(2));
    ASSERT_EQ(log->Store().Time(1), LogStore::kNoTime);
    auto copied = [] { return QApplication::clipboard()->text().toStdString(); };

    Key(Qt::Key_A, Qt::ControlModifier);
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(copied(), "abc\ntyped\n\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n");

    commands->SetShowTimes(true);
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(copied(), t0 + "abc\ntyped\n" + t2 + "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n");

    // From inside the first line (its start, and so its time, left out) to
    // inside the last (its start and time in).
    log->SetCaret({0, 1});
    log->SetCaret({2, 3}, true);
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(copied(), "bc\ntyped\n" + t2 + "\xD0\x9F\xD1\x80\xD0\xB8");
}

}  // namespace
}  // namespace brevikon::test
