// SPDX-License-Identifier: GPL-3.0-or-later
// The error box: an error that escapes a handler is shown modally with a stop
// icon, OK and the application title; the handler's earlier effects stay and
// the program goes on.
#include <QEvent>
#include <stdexcept>

#include "ui/Application.h"
#include "ui_support.h"

namespace brevikon::test {
namespace {

TEST(ApplicationTitle, FileNameUpToTheFirstFullStopInTitleCase) {
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"/usr/bin/brevikon", "brevikon"},
        {"/opt/x/BREVIKON.EXE", "Brevikon"},
        {"C:/Tools/Brevikon.exe", "Brevikon"},
        {"/opt/my.tool.v2", "my"},
        {"/opt/mY.TOOL", "my"},
        {"/opt/ТАБЛО.exe", "Табло"},
        {"/opt/.hidden", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ApplicationTitleFromPath(U(c.path)), U(c.title)) << c.path;
    }
    // This test program's own file is ui_tests.
    EXPECT_EQ(ApplicationTitle(), QStringLiteral("ui_tests"));
}

TEST(ErrorBoxText, FullStopOnlyAfterCharactersAboveFullStop) {
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"abc", "abc."},
        {"x)", "x)"},
        {"", ""},
        {"Done.", "Done."},
        {"Stop!", "Stop!"},
        {"9", "9."},
        {"a,", "a,"},
        {"a-", "a-"},
        {"a/", "a/."},
        {"Ошибка", "Ошибка."},
        {"Unable to open com port (win error code: 2)",
         "Unable to open com port (win error code: 2)"},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorBoxText(U(c.message)), U(c.shown)) << c.message;
}

class ErrorBoxTest : public FormTest {};

TEST_F(ErrorBoxTest, EscapedErrorIsShownAndTheHandlersEffectsStay) {
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {{"abc", "abc."}, {"x)", "x)"}, {"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        bool ranOn = false;
        const SeenBox box = DismissErrorBox([&] {
            RunGuarded([&] {
                form->bRNUM->click();  // done before the error: stays done
                throw std::runtime_error(c.message);
                ranOn = true;
            });
        });
        ASSERT_TRUE(box.shown);
        EXPECT_EQ(box.text, U(c.shown));
        EXPECT_EQ(box.title, ApplicationTitle());
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.buttonCount, 1);
        EXPECT_TRUE(box.okButton);
        EXPECT_TRUE(box.appModal);
        EXPECT_FALSE(ranOn);
        EXPECT_EQ(LastLogLine().toStdString(), ExpectedLine(":0Frn0=0", 1));
    }
    EXPECT_EQ(LogLines().size(), 3);  // the box itself logs nothing

    // The window goes on working.
    form->bR->click();
    EXPECT_EQ(LastLogLine().toStdString(), ExpectedLine(":0Freboot", 1));
}

TEST_F(ErrorBoxTest, NoBoxWithoutAnError) {
    const SeenBox box = DismissErrorBox([&] { RunGuarded([&] { form->bR->click(); }); });
    EXPECT_FALSE(box.shown);
    EXPECT_EQ(LogLines().size(), 1);
}

// The port's own failure, escaping the real Open button's handler.
TEST_F(ErrorBoxTest, PortFailureFromTheOpenButton) {
    form->ComPort1.SetPort("/nonexistent/brevikon-port");
    const SeenBox box = DismissErrorBox([&] { form->bOpen->click(); });
    ASSERT_TRUE(box.shown);
    // The component's line as it stands, then the device and the system's
    // reason on a line of their own.
    const QStringList lines = box.text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << qPrintable(box.text);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Unable to open com port (win error code: ")))
        << qPrintable(box.text);
    EXPECT_TRUE(lines[0].endsWith(QLatin1Char(')')));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("/nonexistent/brevikon-port: ")))
        << qPrintable(box.text);
    EXPECT_EQ(box.title, ApplicationTitle());
    EXPECT_FALSE(form->ComPort1.Connected());

    form->bRNUM->click();
    EXPECT_EQ(LogLines(), QStringList{QString::fromStdString(ExpectedLine(":0Frn0=0", 1))});
}

// An error thrown by an event handler outside the guarded bindings is caught
// by the application object, shown the same way, and the program goes on.
TEST_F(ErrorBoxTest, ApplicationCatchesErrorsOfOtherEventHandlers) {
    class Thrower : public QObject {
      public:
        bool event(QEvent* e) override {
            if (e->type() == QEvent::User) throw std::runtime_error("from an event");
            return QObject::event(e);
        }
    } thrower;
    QEvent event(QEvent::User);
    bool delivered = true;
    const SeenBox box =
        DismissErrorBox([&] { delivered = QApplication::sendEvent(&thrower, &event); });
    ASSERT_TRUE(box.shown);
    EXPECT_EQ(box.text, QStringLiteral("from an event."));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_FALSE(delivered);
    form->bR->click();
    EXPECT_EQ(LogLines().size(), 1);
}

}  // namespace
}  // namespace brevikon::test
