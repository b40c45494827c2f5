// SPDX-License-Identifier: GPL-3.0-or-later
// Pasting into the window's edit boxes through the clipboard: a line break
// must not reach the wire, where it would split the frame in two.
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>

#include "dialog_support.h"
#include "tests/link/pty_board.h"
#include "ui_support.h"

namespace brevikon::test {
namespace {

using namespace std::chrono_literals;

class PasteTest : public FormTest {
  protected:
    // Puts `text` on the clipboard and presses Ctrl+V in `box`, the caret
    // at `caret` (-1: at the end).
    void Paste(QLineEdit* box, const QString& text, int caret = -1) {
        QGuiApplication::clipboard()->setText(text);
        ASSERT_EQ(QGuiApplication::clipboard()->text(), text);
        box->setFocus();
        box->setCursorPosition(caret < 0 ? static_cast<int>(box->text().size()) : caret);
        SendKey(box, Qt::Key_V, Qt::ControlModifier);
    }
};

TEST_F(PasteTest, PastedTextEndsAtItsFirstLineBreak) {
    struct Case {
        const char* name;
        QString before;
        int caret;
        QString pasted;
        QString after;
        int caretAfter;
    };
    const Case cases[] = {
        {"CR LF", "", 0, "AB\r\nCD", "AB", 2},
        {"LF", "", 0, "AB\nCD\nEF", "AB", 2},
        {"CR", "", 0, "AB\rCD", "AB", 2},
        {"break first", "", 0, "\r\nCD", "", 0},
        {"trailing break", "", 0, "AB\r\n", "AB", 2},
        {"into the middle", "XY", 1, "AB\r\nCD", "XABY", 3},
        {"at the end", "XY", -1, "AB\nCD", "XYAB", 4},
        {"other control bytes stay", "", 0, QString::fromUtf8("A\tB\x01" "C\x1b\x7f"), QString::fromUtf8("A\tB\x01" "C\x1b\x7f"), 7},
        {"Cyrillic", "", 0, QString::fromUtf8("Привет\r\nмир"), QString::fromUtf8("Привет"), 6},
        {"no break", "", 0, "ABCD", "ABCD", 4},
    };
    for (QLineEdit* box : {form->eRSTRval, form->eAddr, form->eCfgMode}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(box->objectName().toStdString() + ": " + c.name);
            box->setText(c.before);
            Paste(box, c.pasted, c.caret);
            EXPECT_EQ(box->text(), c.after);
            EXPECT_EQ(box->cursorPosition(), c.caretAfter);
        }
    }
    // The protocol selector's text too.
    form->cbProto->setEditText(QString());
    Paste(form->cbProto->lineEdit(), "ZARVO_CRC16\r\nX");
    EXPECT_EQ(form->cbProto->currentText(), QStringLiteral("ZARVO_CRC16"));
}

// Under NONE a board would take the part before a line break as a whole frame.
TEST_F(PasteTest, FrameOnTheWireCarriesNoLineBreak) {
    PtyBoard board;
    form->ComPort1.SetPort(board.Path());
    form->bOpen->click();
    ASSERT_TRUE(form->ComPort1.Connected());
    form->cbProto->setCurrentIndex(0);  // NONE
    form->cbProtoChange(form->cbProto);

    form->eRSTRval->clear();
    Paste(form->eRSTRval, "AB\r\nCD");
    form->bRSTR->click();
    const std::string wire = ":0Frs0=0,AB\r";
    EXPECT_EQ(board.Receive(wire.size(), 2s), wire);
    EXPECT_EQ(board.Receive(1, 100ms), "");
    EXPECT_EQ(LastLogLine(), QStringLiteral(":0Frs0=0,AB[0D]"));

    // Pasting again in the middle keeps what follows the caret.
    Paste(form->eRSTRval, "\nZZ", 1);
    Paste(form->eRSTRval, "x\ry", 1);
    form->bRSTR->click();
    const std::string second = ":0Frs0=0,AxB\r";
    EXPECT_EQ(board.Receive(second.size(), 2s), second);
}

}  // namespace
}  // namespace brevikon::test
