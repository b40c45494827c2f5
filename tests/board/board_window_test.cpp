// SPDX-License-Identifier: GPL-3.0-or-later
// The window against the virtual board, the way a newcomer without hardware
// uses them: the board as a process linked to a pseudo-terminal, the window
// (in-process, offscreen) opening the link and pressing buttons.
#include <signal.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "dialog_support.h"
#include "link/rx_line.h"
#include "tests/board/board_process.h"
#include "ui/PortChoices.h"
#include "ui/SetupDialog.h"
#include "ui_support.h"

namespace brevikon::test {
namespace {

class BoardWindowTest : public FormTest {
  protected:
    void SetUp() override {
        FormTest::SetUp();
        RxLine.clear();
    }

    // Picks a protocol as a click in the selector's list would.
    void PickProto(TProtoVariant proto) {
        form->cbProto->setCurrentIndex(proto);
        Q_EMIT form->cbProto->activated(proto);
        ASSERT_EQ(CurrentProto, proto);
    }

    // Presses `button` and waits for the log to grow by `lines` lines; then
    // for a moment more, so that an unexpected reply would show.
    std::string Press(QPushButton* button, int lines) {
        const int before = static_cast<int>(LogLines().size());
        button->click();
        WaitFor([&] { return LogLines().size() >= before + lines; });
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 200) QApplication::processEvents(QEventLoop::AllEvents, 5);
        return LogLines().mid(before).join(QLatin1Char('\n')).toStdString();
    }
};

// The entries of the registry of running boards' links.
std::vector<std::string> RegistryEntries(const std::string& runtime) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(runtime + "/brevikon/boards", ec))
        names.push_back(e.path().filename().string());
    return names;
}

bool Registered(const std::string& link) {
    const std::vector<std::string> links = RunningBoardLinks();
    return std::find(links.begin(), links.end(), link) != links.end();
}

// A board started as the README starts it, linked under /tmp, is in the
// setup dialog's list and can be chosen and used; so is a board on a bare
// pseudo-terminal. A board that ends withdraws its link; a killed board's
// entry is removed by the next look.
TEST_F(BoardWindowTest, ABoardLinkedAnywhereIsListedAndChosen) {
    TempDir runtime;  // the user's runtime folder, for this test alone
    ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1), 0);
    TempDir dir;
    const std::string link = dir.Path() + "/ttyBench";
    BoardProcess board({"--link", link, "--quiet"});
    ASSERT_TRUE(WaitForPath(link));
    ASSERT_TRUE(WaitFor([&] { return Registered(link); })) << "the board's link is not registered";

    bool listed = false;
    const bool shown = WithSetupDialog([&] { form->bConfig->click(); },
                                       [&](TSetupDialog& dialog) {
                                           listed = dialog.cbPort->findText(QString::fromStdString(link)) >= 0;
                                           Pick(dialog.cbPort, link.c_str());
                                           dialog.bOk->click();
                                       });
    ASSERT_TRUE(shown);
    EXPECT_TRUE(listed);
    EXPECT_EQ(form->ComPort1.Port(), link);
    form->bOpen->click();
    ASSERT_TRUE(form->ComPort1.Connected());
    EXPECT_EQ(Press(form->bRNUM, 2), ExpectedLine(":0Frn0=0", 1) + "\nOK[0D]");
    form->bOpen->click();

    // A board without a link: its pseudo-terminal itself.
    BoardProcess bare({"--proto", "ZARVO_CS8"});
    std::string pts = bare.OutputUntil("\n");
    pts = pts.substr(0, pts.find('\n'));
    ASSERT_TRUE(pts.starts_with("/dev/pts/")) << pts;
    EXPECT_TRUE(WaitFor([&] { return Registered(pts); }));
    EXPECT_EQ(RegistryEntries(runtime.Path()).size(), 2u);

    // Ended: the entry goes with the board.
    EXPECT_EQ(bare.Stop(SIGTERM), 0);
    EXPECT_EQ(RegistryEntries(runtime.Path()).size(), 1u);
    EXPECT_FALSE(Registered(pts));
    // Killed: the entry stays until somebody looks, and the look drops it.
    board.Stop(SIGKILL);
    EXPECT_EQ(RegistryEntries(runtime.Path()).size(), 1u);
    EXPECT_FALSE(Registered(link));
    EXPECT_TRUE(RegistryEntries(runtime.Path()).empty());
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(BoardWindowTest, ButtonsGetTheBoardsAnswersInTheLog) {
    TempDir dir;
    const std::string link = dir.Path() + "/ttyBrevikonBoard";
    BoardProcess board({"--link", link, "--quiet", "--proto", "ZARVO_CS8"});
    ASSERT_TRUE(WaitForPath(link));
    form->ComPort1.SetPort(link);
    form->bOpen->click();
    ASSERT_TRUE(form->ComPort1.Connected());
    auto logged = [](const std::string& body, int proto) { return ExpectedLine(body, proto); };
    const std::string ok = "\nOK[0D]";

    form->eRNUM->setText("3");
    form->eRNUMval->setText("42");
    EXPECT_EQ(Press(form->bRNUM, 2), logged(":0Frn3=42", 1) + ok);

    // Another address: no answer.
    form->eAddr->setText("16");
    EXPECT_EQ(Press(form->bRNUM, 1), logged(":10rn3=42", 1));
    form->eAddr->setText("15");

    // A trailer the board does not take.
    PickProto(pvCrc16);
    EXPECT_EQ(Press(form->bRNUM, 2), logged(":0Frn3=42", 3) + "\nERR CHECKSUM[0D]");
    PickProto(pvCs8);

    // SetCfg moves the board: the old address goes silent, the new one answers.
    form->eCfgAddr->setText("7");
    form->eCfgMode->setText("2");
    EXPECT_EQ(Press(form->bSetCfg, 2), logged(":0Fcfg=0702", 1) + ok);
    EXPECT_EQ(Press(form->bRNUM, 1), logged(":0Frn3=42", 1));
    form->eAddr->setText("7");
    EXPECT_EQ(Press(form->bRNUM, 2), logged(":07rn3=42", 1) + ok);
    EXPECT_EQ(Press(form->bR, 2), logged(":07reboot", 1) + ok);

    form->bOpen->click();
    EXPECT_FALSE(form->ComPort1.Connected());
    EXPECT_EQ(board.Stop(SIGTERM), 0);
    struct stat st {};
    EXPECT_NE(::lstat(link.c_str(), &st), 0);
}

}  // namespace
}  // namespace brevikon::test
