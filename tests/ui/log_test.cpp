// SPDX-License-Identifier: GPL-3.0-or-later
// The command log: lines are added at the end, each on a line of its own;
// the operator may type into it; Clear empties it.
#include <QScrollBar>

#include "ui_support.h"

namespace brevikon::test {
namespace {

class LogTest : public FormTest {
  protected:
    void TypeIntoLog(const QString& text) {
        form->Debug->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), form->Debug);
        for (QChar ch : text) {
            if (ch == QLatin1Char('\n')) {
                SendKey(form->Debug, Qt::Key_Return);
            } else {
                SendKey(form->Debug, ch.toUpper().unicode(), Qt::NoModifier, QString(ch));
            }
        }
    }

    const std::string rnum_ = ExpectedLine(":0Frn0=0", 1);
};

TEST_F(LogTest, LinesFollowEachOtherInOrder) {
    form->LogAdd("first");
    form->bRNUM->click();
    form->LogAdd("");
    form->LogAdd("last");
    EXPECT_EQ(LogLines(), (QStringList{QStringLiteral("first"), QString::fromStdString(rnum_),
                                       QString(), QStringLiteral("last")}));
}

// Whatever the operator left at the end of the log, an added line starts on
// a line of its own and no blank line appears before it.
TEST_F(LogTest, TypedTextKeepsItsOwnLine) {
    struct Case {
        const char* typed;
        QStringList lines;
    };
    const QString frame = QString::fromStdString(rnum_);
    const Case cases[] = {
        {"note", {QStringLiteral("note"), frame}},
        {"note\n", {QStringLiteral("note"), frame}},
        {"a\n\n", {QStringLiteral("a"), QString(), frame}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        form->LogClear();
        TypeIntoLog(QString::fromUtf8(c.typed));
        form->bRNUM->click();
        EXPECT_EQ(LogLines(), c.lines);
        EXPECT_TRUE(form->Debug->CaretAtEnd());
    }

    // Typing after a logged line goes below it; the next line follows that.
    form->LogClear();
    form->bRNUM->click();
    TypeIntoLog(QStringLiteral("x"));
    form->bRNUM->click();
    EXPECT_EQ(LogLines(), (QStringList{frame, QStringLiteral("x"), frame}));
}

TEST_F(LogTest, ClearEmptiesEverythingAndTheNextFrameIsTheOnlyLine) {
    form->bClear->click();
    EXPECT_TRUE(form->Debug->toPlainText().isEmpty());

    form->bRNUM->click();
    form->LogAdd("OK[0D]");
    TypeIntoLog(QStringLiteral("pending"));
    form->bClear->click();
    EXPECT_TRUE(form->Debug->toPlainText().isEmpty());

    form->bRNUM->click();
    EXPECT_EQ(LogLines(), QStringList{QString::fromStdString(rnum_)});
    EXPECT_EQ(form->cbProto->currentIndex(), 1);
    EXPECT_EQ(form->eAddr->text(), QStringLiteral("15"));
}

TEST_F(LogTest, EnterStartsALineTabLeavesTheBox) {
    TypeIntoLog(QStringLiteral("ab\ncd"));
    EXPECT_EQ(form->Debug->toPlainText(), QStringLiteral("ab\ncd"));
    SendKey(form->Debug, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->cbProto);
    EXPECT_EQ(form->Debug->toPlainText(), QStringLiteral("ab\ncd"));
}

TEST_F(LogTest, ShowsWindows1251Characters) {
    form->LogAdd("\xC0\xC1 \xE0\xFF \xA8\xB8 \x98");
    EXPECT_EQ(LastLogLine(), U("АБ ая Ёё \xEF\xBF\xBD"));
}

TEST_F(LogTest, WrapsLongLinesWithoutScrollBarsAndFollowsTheNewestLine) {
    EXPECT_TRUE(form->Debug->findChildren<QScrollBar*>().isEmpty());

    const std::string longFrame(120, 'A');  // no blank to break at
    form->LogAdd(longFrame);
    EXPECT_GT(form->Debug->RowCount(0), 1);
    EXPECT_EQ(form->Debug->LineText(0).size(), 120);

    for (int i = 0; i < 200; ++i) form->LogAdd("line " + std::to_string(i));
    QApplication::processEvents();
    // Scrolled down so that the caret and the newest line are in view.
    EXPECT_GT(form->Debug->TopLine(), 0u);
    const QRect view = form->Debug->TextArea();
    EXPECT_TRUE(view.contains(form->Debug->CaretRect()));
    const std::size_t newest = form->Debug->LineCount() - 2;
    EXPECT_EQ(form->Debug->LineText(newest), QStringLiteral("line 199"));
    EXPECT_TRUE(view.contains(form->Debug->PosRect({newest, 0})));
}

}  // namespace
}  // namespace brevikon::test
