// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol selector and the brightness slider with its label.
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include "ui_support.h"

namespace brevikon::test {
namespace {

// Works the protocol combo box and the brightness slider of the form through key events and widget
// calls, then checks what the widgets, CurrentProto and the log show. The fixture's helpers pick a
// row through the popup, put the focus on the combo box, or click bR and return the newest log
// line, whose trailer tells which protocol the form applied. CurrentProto is expected to match the
// combo box index, and to be -1 while the field holds typed text. The slider tests set positions
// or send keys and compare the label's caption and place.
class SelectorTest : public FormTest {
  protected:
    // Takes the user's route, opening the popup and confirming with Enter, instead of calling
    // setCurrentIndex on the combo box. A failed ASSERT in here leaves only this helper, so the
    // calling test runs on.
    void PickFromList(int index) {
        QComboBox* cb = form->cbProto;
        cb->showPopup();
        QAbstractItemView* list = cb->view();
        ASSERT_TRUE(list->isVisible());
        list->setCurrentIndex(cb->model()->index(index, 0));
        // Setting the view's current row only highlights it; Enter is what commits the row and
        // closes the popup.
        SendKey(list, Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_FALSE(list->isVisible());
    }
    void FocusSelector() {
        form->cbProto->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), form->cbProto);
    }
    // click() runs the connected slots before it returns, so the log can be read straight away.
    std::string RebootLine() {
        form->bR->click();
        return LastLogLine().toStdString();
    }
};

TEST_F(SelectorTest, ItemsInOrder) {
    QComboBox* cb = form->cbProto;
    ASSERT_EQ(cb->count(), 4);
    EXPECT_EQ(cb->itemText(0), QStringLiteral("NONE"));
    EXPECT_EQ(cb->itemText(1), QStringLiteral("ZARVO_CS8"));
    EXPECT_EQ(cb->itemText(2), QStringLiteral("ZARVO_NO_CS"));
    EXPECT_EQ(cb->itemText(3), QStringLiteral("ZARVO_CRC16"));
    EXPECT_TRUE(cb->isEditable());
    EXPECT_GE(cb->maxVisibleItems(), 4);
}

TEST_F(SelectorTest, PickingAnItemSetsItsIndexAndTheTrailer) {
    // The picks jump about the list, and the last row repeats index 1 to cover choosing the item
    // that is already current. Items 0 and 2 add nothing after the command, while 1 adds "*65" and
    // 3 adds "*2FA9".
    const struct {
        int index;
        const char* line;
    } cases[] = {
        {0, ":0Freboot[0D]"},    {3, ":0Freboot*2FA9[0D]"}, {2, ":0Freboot[0D]"},
        {1, ":0Freboot*65[0D]"}, {1, ":0Freboot*65[0D]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        PickFromList(c.index);
        EXPECT_EQ(CurrentProto, c.index);
        EXPECT_EQ(form->cbProto->currentIndex(), c.index);
        EXPECT_EQ(form->cbProto->currentText(), form->cbProto->itemText(c.index));
        EXPECT_EQ(RebootLine(), c.line);
    }
}

TEST_F(SelectorTest, ArrowKeysOnTheClosedListPickTheNextItem) {
    FocusSelector();
    SendKey(form->cbProto, Qt::Key_Down);
    // The form starts on item 1, so one Down gives 2 and the two Ups below go through 1 to 0.
    EXPECT_EQ(CurrentProto, 2);
    EXPECT_EQ(form->cbProto->currentText(), QStringLiteral("ZARVO_NO_CS"));
    SendKey(form->cbProto, Qt::Key_Up);
    SendKey(form->cbProto, Qt::Key_Up);
    EXPECT_EQ(CurrentProto, 0);
}

TEST_F(SelectorTest, TypedTextLeavesNoItemCurrent) {
    FocusSelector();
    // With the old text selected, the first typed letter replaces it instead of being added to it.
    form->cbProto->lineEdit()->selectAll();
    // The callback runs during the typing, so the index has to be -1 already then and not just at
    // the end.
    TypeText(QStringLiteral("abc"), [&] { EXPECT_EQ(CurrentProto, -1); });
    EXPECT_EQ(form->cbProto->currentText(), QStringLiteral("abc"));
    EXPECT_EQ(form->cbProto->currentIndex(), -1);
    EXPECT_EQ(RebootLine(), ":0Freboot[0D]");

    // Typed text is not a dead end: a pick from the list makes an item current again.
    PickFromList(3);
    EXPECT_EQ(CurrentProto, 3);
}

// Even text that spells an item leaves no item current, after every
// keystroke and after Enter or leaving the field.
TEST_F(SelectorTest, TypingAnItemsNameLetterByLetterStaysWithoutItem) {
    FocusSelector();
    QLineEdit* edit = form->cbProto->lineEdit();
    edit->selectAll();
    const QString name = QStringLiteral("ZARVO_CRC16");
    int typed = 0;
    TypeText(name, [&] {
        ++typed;
        EXPECT_EQ(CurrentProto, -1) << "after " << typed << " letters";
        // An editable QComboBox completes inline by default, so "Z" could turn into a whole item
        // name. Comparing text and cursor with the letters typed so far shows that nothing was
        // filled in.
        EXPECT_EQ(edit->text(), name.left(typed));
        EXPECT_EQ(edit->cursorPosition(), typed);
    });
    EXPECT_EQ(form->cbProto->currentIndex(), -1);

    // By default QComboBox reacts to Enter by selecting the item that matches the text, or by
    // inserting a new one; neither may happen here.
    SendKey(form->cbProto, Qt::Key_Return);
    EXPECT_EQ(CurrentProto, -1);
    EXPECT_EQ(form->cbProto->count(), 4);  // nothing inserted
    // Losing the focus is a second moment at which QComboBox looks up the text among its items, so
    // the index is checked again afterwards.
    SendKey(form->cbProto, Qt::Key_Tab);   // leaves the field
    EXPECT_NE(QApplication::focusWidget(), form->cbProto);
    EXPECT_EQ(CurrentProto, -1);
    EXPECT_EQ(form->cbProto->currentIndex(), -1);
    EXPECT_EQ(form->cbProto->currentText(), name);
    EXPECT_EQ(RebootLine(), ":0Freboot[0D]");
}

TEST_F(SelectorTest, TypedTextOfAnyLengthIsKept) {
    FocusSelector();
    QLineEdit* edit = form->cbProto->lineEdit();
    edit->selectAll();
    // Far beyond QLineEdit's default limit of 32767 characters, at which the text would be cut
    // off.
    const QString longText(100000, QLatin1Char('x'));
    edit->insert(longText);
    EXPECT_EQ(edit->text().size(), longText.size());
    EXPECT_EQ(form->cbProto->currentText(), longText);
}

TEST_F(SelectorTest, DeletingTheTextLeavesNoItemCurrent) {
    FocusSelector();
    form->cbProto->lineEdit()->selectAll();
    SendKey(form->cbProto, Qt::Key_Backspace);
    EXPECT_TRUE(form->cbProto->currentText().isEmpty());
    EXPECT_EQ(CurrentProto, -1);
}

TEST_F(SelectorTest, TypingInTheMiddleKeepsTheCursorWhereItWas) {
    FocusSelector();
    QLineEdit* edit = form->cbProto->lineEdit();
    // The text is that of the starting item. Typing at 5 must leave the cursor at 6, although
    // dropping the current item could reset the text and send the cursor to the end.
    edit->setCursorPosition(5);  // "ZARVO|_CS8"
    TypeText(QStringLiteral("x"));
    EXPECT_EQ(edit->text(), QStringLiteral("ZARVOx_CS8"));
    EXPECT_EQ(edit->cursorPosition(), 6);
    EXPECT_EQ(CurrentProto, -1);
}

TEST_F(SelectorTest, SliderSettings) {
    QSlider* s = form->tbBright;
    EXPECT_EQ(s->orientation(), Qt::Horizontal);
    EXPECT_EQ(s->minimum(), 0);
    // Positions 1 to 100 are percentages; 0 and 101 are the two ends with captions of their own,
    // "Выкл" and "Авто".
    EXPECT_EQ(s->maximum(), 101);
    EXPECT_EQ(s->singleStep(), 1);
    EXPECT_EQ(s->pageStep(), 2);
    EXPECT_EQ(s->tickInterval(), 10);
    EXPECT_EQ(s->tickPosition(), QSlider::TicksBelow);
}

TEST_F(SelectorTest, LabelFollowsTheSliderPosition) {
    const struct {
        int position;
        const char* caption;
    } cases[] = {
        {0, "Выкл"}, {1, "1%"}, {50, "50%"}, {100, "100%"}, {101, "Авто"}, {9, "9%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        form->tbBright->setValue(c.position);
        EXPECT_EQ(form->labBright->text(), U(c.caption));
        // The label sizes itself to the caption and stays left of the slider.
        EXPECT_EQ(form->labBright->pos(), QPoint(0, 216));
        EXPECT_GE(form->labBright->width(),
                  form->labBright->fontMetrics().horizontalAdvance(U(c.caption)));
        // QRect::right() is the last column inside the rectangle, so the label may touch the
        // slider but not overlap it.
        EXPECT_LE(form->labBright->geometry().right(), form->tbBright->x() - 1);
    }
}

TEST_F(SelectorTest, KeysMoveTheSliderAndItsLabel) {
    QSlider* s = form->tbBright;
    s->setFocus();
    // Each step starts where the one before ended: Right goes from 0 to 1, PageUp adds the page
    // step of 2 to make 3, End jumps to 101, Left gives 100 and PageDown 98.
    const struct {
        int key;
        int position;
        const char* caption;
    } steps[] = {
        {Qt::Key_Home, 0, "Выкл"},  {Qt::Key_Right, 1, "1%"},    {Qt::Key_PageUp, 3, "3%"},
        {Qt::Key_End, 101, "Авто"}, {Qt::Key_Left, 100, "100%"}, {Qt::Key_PageDown, 98, "98%"},
        {Qt::Key_Home, 0, "Выкл"},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.caption);
        SendKey(s, st.key);
        EXPECT_EQ(s->value(), st.position);
        EXPECT_EQ(form->labBright->text(), U(st.caption));
    }
    // The last step left the slider at 0, hence "br=0" in the logged command.
    form->bBright->click();
    EXPECT_EQ(LastLogLine().toStdString(), ExpectedLine(":0Fbr=0", 1));
}

}  // namespace
}  // namespace brevikon::test
