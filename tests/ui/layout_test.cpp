// SPDX-License-Identifier: GPL-3.0-or-later
// The window and its layout: every control's kind, place, size, text and
// hint; the tab order; tooltips; the window's frame, size, font and place;
// the state right after start-up.
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QToolTip>
#include <vector>

#include "ui/ComLed.h"
#include "ui/ToolFont.h"
#include "ui_support.h"

namespace brevikon::test {
namespace {

// Holds the expected window as one table, kRows, which most of the tests walk to compare the real
// controls with it by name. The tests named Layout build their own TForm1 and never show it, so
// they see the form before its start-up selection; the FormTest cases get a running form, where
// cbProto already stands on item 1. The table's tab column, turned round by TabOrderNames, also
// drives the walk with Tab and Shift+Tab. The remaining tests look at the frame, the lamp, the
// position on the screen and the end of the message loop.
struct Row {
    const char* name;
    const char* kind;  // class name
    int left, top, width, height;
    const char* text;  // caption or initial text; nullptr where there is none
    const char* hint;  // nullptr: no tooltip
    int tab;           // -1: not a tab stop
};

// These must equal what metaObject()->className() returns. Types declared in a namespace carry it
// in that name, as the rows for ComLed1 and Debug show.
constexpr const char* B = "QPushButton";
constexpr const char* E = "QLineEdit";
constexpr const char* L = "QLabel";

// Every control of the window, as the operator's layout gives it.
const std::vector<Row> kRows = {
    {"bSetCfg", B, 0, 1, 46, 17, "SetCfg", "Установить конфигурацию", 24},
    {"eCfgAddr", E, 48, 0, 25, 17, "15", "Новый адрес", 25},
    {"eCfgMode", E, 72, 0, 20, 17, "0", "Новый режим", 26},
    {"bR", B, 94, 1, 25, 17, "RST", "Сброс табло", 27},
    {"bConfig", B, 119, 1, 49, 17, "Config", "Параметры порта", 0},
    {"bOpen", B, 168, 1, 49, 17, "Open", "Открыть порт", 1},
    {"ComLed1", "brevikon::TComLed", 218, -3, 25, 25, nullptr, nullptr, -1},
    {"bClear", B, 241, 1, 65, 17, "bClear", nullptr, 38},
    {"Label1", L, 0, 24, 31, 13, "ADDR", nullptr, -1},
    {"eAddr", E, 48, 24, 25, 17, "15", "Адрес табло", 2},
    {"cbProto", "QComboBox", 80, 24, 161, 21, "cbProto", "Протокол", 18},
    {"Label2", L, 0, 48, 33, 13, "RNUM", nullptr, -1},
    {"eRNUM", E, 48, 48, 49, 17, "0", "Индекс RNUM", 3},
    {"eRNUMval", E, 96, 48, 73, 17, "0", "Значение RNUM", 4},
    {"bRNUM", B, 176, 48, 65, 17, "RNUM", "Задать RNUM", 13},
    {"bRNG", B, 241, 48, 65, 17, "RNG", nullptr, 35},
    {"Label8", L, 0, 66, 39, 13, "EENUM", nullptr, -1},
    {"eEENUM", E, 48, 66, 49, 17, "0", "Индекс RNUM", 33},
    {"eEENUMval", E, 96, 66, 73, 17, "0", "Значение RNUM", 34},
    {"bEENUM", B, 176, 66, 65, 17, "EENUM", nullptr, 32},
    {"bEENG", B, 241, 66, 65, 17, "EENG", nullptr, 36},
    {"Label3", L, 0, 84, 40, 13, "NVNUM", nullptr, -1},
    {"eNVNUM", E, 48, 84, 49, 17, "0", "Индекс NVNUM", 5},
    {"eNVNUMval", E, 96, 84, 73, 17, "0", "Значение NVNUM", 6},
    {"bNVNUM", B, 176, 84, 65, 17, "NVNUM", "Задать NVNUM", 14},
    {"bNVNG", B, 241, 84, 65, 17, "NVNG", nullptr, 37},
    {"Label10", L, 0, 102, 43, 13, "EECNST", nullptr, -1},
    {"eEECONST", E, 48, 102, 49, 17, "0", nullptr, 43},
    {"eEECONSTval", E, 96, 102, 73, 17, "0", nullptr, 44},
    {"bEECONST", B, 176, 102, 65, 17, "EECONST", nullptr, 45},
    {"bEECONSTG", B, 241, 102, 65, 17, "EECONSTG", nullptr, 46},
    {"Label4", L, 0, 120, 30, 13, "RSTR", nullptr, -1},
    {"eRSTR", E, 48, 120, 25, 17, "0", "Индекс RSTR", 7},
    {"eRSTRprf", E, 72, 120, 25, 17, "0", "Профиль отображения", 11},
    {"eRSTRval", E, 96, 120, 73, 17, "0", "Значение RSTR", 8},
    {"bRSTR", B, 176, 120, 65, 17, "RSTR", "Задать RSTR", 15},
    {"Label9", L, 0, 138, 37, 13, "RSTRS", nullptr, -1},
    {"eRSTRS", E, 48, 138, 25, 17, "0", nullptr, 39},
    {"eRSTRSprf", E, 72, 138, 25, 17, "0", nullptr, 40},
    {"eRSTRSval", E, 96, 138, 73, 17, "0", nullptr, 41},
    {"bRSTRS", B, 176, 138, 65, 17, "RSTRS", nullptr, 42},
    {"Label5", L, 0, 156, 37, 13, "NVSTR", nullptr, -1},
    {"eNVSTR", E, 48, 156, 25, 17, "0", "Индекс NVSTR", 9},
    {"eNVSTRprf", E, 72, 156, 25, 17, "0", "Профиль отображения", 12},
    {"eNVSTRval", E, 96, 156, 73, 17, "0", "Значение NVSTR", 10},
    {"bNVSTR", B, 176, 156, 65, 17, "NVSTR", "Задать NVSTR", 16},
    {"Label7", L, 0, 174, 36, 13, "EESTR", nullptr, -1},
    {"eEESTR", E, 48, 174, 25, 17, "0", "Индекс NVSTR", 28},
    {"eEESTRprf", E, 72, 174, 25, 17, "0", "Профиль отображения", 29},
    {"eEESTRval", E, 96, 174, 73, 17, "0", "Значение NVSTR", 30},
    {"bEESTR", B, 176, 174, 65, 17, "EESTR", "Задать NVSTR", 31},
    {"Label6", L, 0, 192, 27, 13, "Mode", nullptr, -1},
    {"eMode", E, 48, 192, 49, 17, "0", "Номер режима", 19},
    {"bMode", B, 97, 193, 72, 16, "Mode", "Задать режим", 21},
    {"bDT", B, 176, 192, 65, 17, "DT", "Синхронизировать дату и время", 20},
    {"labBright", L, 0, 216, 24, 13, "Авто", nullptr, -1},
    {"tbBright", "QSlider", 32, 216, 142, 25, nullptr, nullptr, 23},
    {"bBright", B, 176, 216, 65, 17, "Bright", "Задать яркость", 22},
    {"Debug", "brevikon::TLogView", 312, 0, 241, 241, "", "Лог команд", 17},
};

// The widget's own caption or text, by kind.
QString TextOf(QWidget* w) {
    // A kind without text, such as the lamp or the slider, falls through to the empty string. For
    // the editable cbProto, currentText is what stands in its edit line, even when no item is
    // chosen.
    if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
    if (auto* p = qobject_cast<TLogView*>(w)) return p->toPlainText();
    return {};
}

std::vector<QString> TabOrderNames() {
    // Places run from 0 to 46. A larger number in the table makes at() throw, a place nobody
    // claims stays an empty string, and a place claimed twice keeps the later row's name.
    std::vector<QString> names(47);
    for (const Row& r : kRows) {
        if (r.tab >= 0) names.at(static_cast<std::size_t>(r.tab)) = QLatin1String(r.name);
    }
    return names;
}

// 47 of the 59 rows are tab stops, exactly as many as there are places. A number used twice would
// therefore leave another place empty, so checking for empty names also finds duplicates.
TEST(LayoutTable, HasEveryControlAndEveryTabPlaceOnce) {
    EXPECT_EQ(kRows.size(), 59u);
    for (const QString& name : TabOrderNames()) EXPECT_FALSE(name.isEmpty());
}

// Before the window is first shown: the layout's own texts, no change
// handler has run.
TEST(Layout, EveryControlAsLaidOutBeforeFirstShow) {
    // CurrentProto is global and keeps what an earlier test selected. Setting it to 0 gives the
    // check after the loop a known value: constructing the form must not change it.
    CurrentProto = 0;
    TForm1 form;
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.name);
        // Restricting the search to direct children keeps a control's inner widgets from being
        // taken for it.
        auto* w = form.findChild<QWidget*>(QLatin1String(r.name), Qt::FindDirectChildrenOnly);
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(w->metaObject()->className(), r.kind);
        EXPECT_EQ(w->parentWidget(), &form);

        if (qobject_cast<QLabel*>(w)) {
            // Labels size themselves to their caption: the place is fixed,
            // the size follows the font, and the caption must neither be
            // cut nor reach the boxes of its row.
            EXPECT_EQ(w->pos(), QPoint(r.left, r.top));
            EXPECT_GE(w->width(), w->fontMetrics().horizontalAdvance(TextOf(w)));
            EXPECT_GE(w->height(), w->fontMetrics().height());
            // right() is left + width - 1, so 47 is the last column before the boxes at 48, and 31
            // the last before the slider at 32.
            EXPECT_LE(w->geometry().right(), r.name == std::string("labBright") ? 31 : 47);
        } else {
            EXPECT_EQ(w->geometry(), QRect(r.left, r.top, r.width, r.height));
        }

        // nullptr skips the check, whereas the empty string given for Debug demands an empty log.
        if (r.text) {
            EXPECT_EQ(TextOf(w), U(r.text));
        }
        if (r.hint) {
            EXPECT_EQ(w->toolTip(), U(r.hint));
            // Milliseconds: a tip stays for 2.5 seconds and appears after half a second. The delay
            // is a style hint, so it is asked of the style with this very widget.
            EXPECT_EQ(w->toolTipDuration(), 2500);
            EXPECT_EQ(w->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, w), 500);
        } else {
            EXPECT_TRUE(w->toolTip().isEmpty());
        }
        if (r.tab >= 0) {
            EXPECT_TRUE(w->focusPolicy() & Qt::TabFocus);
        } else {
            EXPECT_EQ(w->focusPolicy(), Qt::NoFocus);
        }
    }
    // No item is chosen yet, and the edit line holds the placeholder "cbProto" from the table.
    EXPECT_EQ(form.cbProto->currentIndex(), -1);
    EXPECT_EQ(CurrentProto, 0);
    EXPECT_EQ(form.tbBright->value(), 101);
    EXPECT_FALSE(form.ComPort1.Connected());
    EXPECT_EQ(form.ComPort1.Port(), "COM1");
}

// The table test finds controls by object name only, so it would not notice a member pointing at
// the wrong control. This compares a sample of members with the objects of the same name.
TEST(Layout, MembersAreTheNamedControls) {
    TForm1 form;
    EXPECT_EQ(form.bEECONSTG, form.findChild<QPushButton*>(QStringLiteral("bEECONSTG")));
    EXPECT_EQ(form.eRSTRSprf, form.findChild<QLineEdit*>(QStringLiteral("eRSTRSprf")));
    EXPECT_EQ(form.Debug, form.findChild<TLogView*>(QStringLiteral("Debug")));
    EXPECT_EQ(form.ComLed1, form.findChild<TComLed*>(QStringLiteral("ComLed1")));
    EXPECT_EQ(form.labBright, form.findChild<QLabel*>(QStringLiteral("labBright")));
}

// Start-up has replaced the placeholder in cbProto by item 1 and set CurrentProto to match, while
// the edit boxes still hold their texts from the table. Focus starts on bConfig, which has tab
// place 0.
TEST_F(FormTest, StartUpState) {
    EXPECT_EQ(form->cbProto->currentText(), QStringLiteral("ZARVO_CS8"));
    EXPECT_EQ(form->cbProto->currentIndex(), 1);
    EXPECT_EQ(CurrentProto, 1);
    EXPECT_EQ(form->labBright->text(), U("Авто"));
    EXPECT_EQ(form->tbBright->value(), form->tbBright->maximum());
    for (const Row& r : kRows) {
        // The comparison goes through std::string so that it looks at the characters and not at
        // the pointers.
        if (std::string(r.kind) != E) continue;
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Control<QLineEdit>(r.name)->text(), U(r.text));
    }
    EXPECT_TRUE(form->Debug->toPlainText().isEmpty());
    EXPECT_FALSE(form->ComLed1->State());
    EXPECT_TRUE(form->isActiveWindow());
    EXPECT_EQ(QApplication::focusWidget(), form->bConfig);
}

TEST_F(FormTest, WindowFrameSizeFontAndIcon) {
    EXPECT_EQ(form->windowTitle(), U("Brevikon (v0.9 от 05.02.2021г.)"));
    EXPECT_EQ(form->size(), QSize(553, 241));
    // Minimum and maximum equal to the size are what keep the window from being resized.
    EXPECT_EQ(form->minimumSize(), QSize(553, 241));
    EXPECT_EQ(form->maximumSize(), QSize(553, 241));

    const Qt::WindowFlags flags = form->windowFlags();
    // CustomizeWindowHint switches off the default title bar hints, so only those set explicitly
    // remain: title and close button.
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

    // One of the faces the tool asks for (DejaVu Sans here; Microsoft Sans
    // Serif or Tahoma on Windows), with the Cyrillic of the hints.
    const QFontInfo font(form->font());
    // QFontInfo describes the font actually matched, not the one requested, so a substitute from
    // outside the list fails here.
    EXPECT_TRUE(ToolFont().families().contains(font.family())) << font.family().toStdString();
    EXPECT_TRUE(QFontMetrics(form->font()).inFont(QChar(0x0416)));
    EXPECT_EQ(font.pixelSize(), 11);
    EXPECT_FALSE(font.bold());
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Control<QWidget>(r.name)->font(), form->font());
    }
    EXPECT_FALSE(QApplication::windowIcon().isNull());
}

TEST_F(FormTest, LampIsDarkRedWhenOffBrightRedWhenOn) {
    TComLed* lamp = form->ComLed1;
    // Draws the lamp into a pixmap and takes the middle pixel. The middle is worked out from the
    // image, which can be larger than the widget on a scaled screen.
    const auto centre = [&] {
        const QImage image = lamp->grab().toImage();
        return image.pixelColor(image.width() / 2, image.height() / 2);
    };
    ASSERT_FALSE(lamp->State());
    const QColor off = centre();
    lamp->SetState(true);
    EXPECT_TRUE(lamp->State());
    const QColor on = centre();
    lamp->SetState(false);
    // Switching off again must give exactly the first colour, so nothing of the lit state may
    // remain.
    EXPECT_EQ(centre(), off);

    // Limits instead of exact colours leave room for shading: dark red stays below 160 with little
    // green, bright red exceeds 220.
    EXPECT_GT(off.red(), 2 * off.green());
    EXPECT_LT(off.red(), 160);
    EXPECT_GT(on.red(), 220);
    EXPECT_LT(on.green(), 120);
    EXPECT_GT(on.lightness(), off.lightness());
}

// The outer frame is centred, title bar included, on the whole screen and not just the part free
// of panels. The halves are whole-number divisions: an outer width of 553 on a screen 1920 wide
// gives 1367 / 2 = 683.
TEST_F(FormTest, CentredOnTheScreen) {
    const QRect screen = form->screen()->geometry();
    const QRect outer = form->frameGeometry();
    EXPECT_EQ(outer.x(), screen.x() + (screen.width() - outer.width()) / 2);
    EXPECT_EQ(outer.y(), screen.y() + (screen.height() - outer.height()) / 2);
}

// Closing the window from a running message loop ends the loop, with
// nothing asked.
TEST_F(FormTest, ClosingTheWindowEndsTheMessageLoop) {
    bool lastClosed = false;
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, [&] { lastClosed = true; });
    // Ends the loop after ten seconds if closing does not. quit also makes exec return 0, so the
    // return value cannot tell the two apart; a single-shot timer that is still active proves it
    // has not fired.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, qApp, &QCoreApplication::quit);
    giveUp.start(10000);
    // The close is queued because it has to happen inside exec; a quit requested before the loop
    // starts would have no effect on it.
    QTimer::singleShot(0, form.get(), [&] { EXPECT_TRUE(form->close()); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(lastClosed);
    EXPECT_TRUE(giveUp.isActive()) << "the loop ran on after the window closed";
    EXPECT_FALSE(form->isVisible());
}

TEST_F(FormTest, TabAndShiftTabCycleThroughAllPlaces) {
    const std::vector<QString> order = TabOrderNames();
    const auto n = order.size();
    ASSERT_EQ(QApplication::focusWidget(), form->bConfig);

    // Each key goes to whichever widget has the focus at that moment. Step 1 must reach place 1,
    // and step 47 wraps round through 47 % 47 = 0 to bConfig.
    for (std::size_t i = 1; i <= n; ++i) {
        SendKey(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), order[i % n]) << "Tab step " << i;
    }
    EXPECT_EQ(QApplication::focusWidget(), form->bConfig);

    for (std::size_t i = 1; i <= n; ++i) {
        // Qt reports Shift+Tab as Key_Backtab with the Shift modifier. The first step back from
        // place 0 lands on (47 - 1) % 47 = 46, which is bEECONSTG.
        SendKey(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), order[(n - i) % n])
            << "Shift+Tab step " << i;
    }
    EXPECT_EQ(QApplication::focusWidget(), form->bConfig);
}

TEST_F(FormTest, EnteringAnEditBoxWithTabSelectsItsText) {
    SendKey(QApplication::focusWidget(), Qt::Key_Tab);  // bOpen
    SendKey(QApplication::focusWidget(), Qt::Key_Tab);  // eAddr
    ASSERT_EQ(QApplication::focusWidget(), form->eAddr);
    // The whole text is selected, so the next key typed replaces the 15 instead of adding to it.
    EXPECT_EQ(form->eAddr->selectedText(), QStringLiteral("15"));
}

// Resting the pointer: the help event the application sends after the
// wake-up delay opens a tooltip only where the layout gives a hint.
TEST_F(FormTest, TooltipsOpenOnlyWhereThereIsAHint) {
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.name);
        QWidget* control = Control<QWidget>(r.name);
        QPoint centre = control->geometry().center();
        if (centre.y() < 0) centre.setY(1);
        // childAt returns the innermost widget at the point. For a compound control such as
        // cbProto or Debug this can be an inner part, which is why an ancestor is accepted below.
        QWidget* under = form->childAt(centre);
        ASSERT_NE(under, nullptr);
        ASSERT_TRUE(under == control || control->isAncestorOf(under));

        // Removes the previous row's tip, which could otherwise pass for one opened by this
        // control.
        QToolTip::hideText();
        QApplication::processEvents();
        // The event takes the same point twice: relative to the widget that receives it, and in
        // screen coordinates.
        QHelpEvent help(QEvent::ToolTip, under->mapFrom(form.get(), centre),
                        form->mapToGlobal(centre));
        QApplication::sendEvent(under, &help);
        // Accepted by the control (or by the part of it under the pointer)
        // only when it showed a tip; otherwise it went up unhandled.
        EXPECT_EQ(help.isAccepted(), r.hint != nullptr);
        if (r.hint) {
            EXPECT_TRUE(QToolTip::isVisible());
            EXPECT_EQ(QToolTip::text(), U(r.hint));
        }
    }
    QToolTip::hideText();
}

TEST_F(FormTest, EnterPressesOnlyTheFocusedButtonEscapeNone) {
    // Return on the focused bRNUM must log exactly one frame. The three keys after that, Escape on
    // the button and then Return and Escape in eAddr, must leave the count at 1, so no button acts
    // as a default or cancel button.
    form->bRNUM->setFocus();
    SendKey(form->bRNUM, Qt::Key_Return);
    EXPECT_EQ(LogLines(), QStringList{QString::fromStdString(ExpectedLine(":0Frn0=0", 1))});

    SendKey(form->bRNUM, Qt::Key_Escape);
    form->eAddr->setFocus();
    SendKey(form->eAddr, Qt::Key_Return);
    SendKey(form->eAddr, Qt::Key_Escape);
    EXPECT_EQ(LogLines().size(), 1);
}

}  // namespace
}  // namespace brevikon::test
