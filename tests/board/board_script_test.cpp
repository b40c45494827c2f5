// SPDX-License-Identifier: GPL-3.0-or-later
// From the window to a script and back to the board: commands pressed in
// the window (in-process, offscreen) against the virtual board as a process,
// the log saved as a script through the log box's context menu and its file
// dialog, and saved with Save As and Log to File for `brevikon-cli
// script-from`; every script then runs with brevikon-cli against the same
// board and passes, and fails against a board at another address.
#include <signal.h>

#include <QElapsedTimer>
#include <QSlider>

#include "log_tools_support.h"
#include "logview/LogScript.h"
#include "tests/board/board_process.h"
#include "tests/cli/session_support.h"
#include "tests/support/run_process.h"

namespace brevikon::test {
namespace {

class BoardScriptTest : public LogToolsTest {
  protected:
    void SetUp() override {
        LogToolsTest::SetUp();
        link = dir.Path() + "/ttyBrevikonBoard";
    }

    void OpenOn(const std::string& path) {
        form->ComPort1.SetPort(path);
        form->bOpen->click();
        ASSERT_TRUE(form->ComPort1.Connected());
    }

    // Presses `button` and waits for the log to grow by `lines` lines; then
    // for a moment more, so that an unexpected reply would show.
    void Press(QPushButton* button, int lines) {
        const qsizetype before = LogLines().size();
        button->click();
        EXPECT_TRUE(WaitFor([&] { return LogLines().size() >= before + lines; }))
            << button->objectName().toStdString();
        RunFor(150);
    }

    static ProcessRun Cli(std::vector<std::string> args) {
        return RunProcess(BREVIKON_CLI_PATH, std::move(args));
    }

    // Writes `text` to the file `name` in the scratch folder; its path.
    std::string Write(const char* name, const std::string& text) {
        QFile file(Path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
        return Path(name).toStdString();
    }

    TempDir dir;
    std::string link;
};

TEST_F(BoardScriptTest, CommandsSentFromTheWindowRunAgainAsScripts) {
    std::vector<std::string> scripts;  // paths of scripts to run
    {
        BoardProcess board({"--link", link, "--quiet"});
        ASSERT_TRUE(WaitForPath(link));
        OpenOn(link);
        ASSERT_EQ(commands->StartSessionFile(Path("session.log")), QString());

        const QString ok = QStringLiteral("OK[0D]");
        form->eRNUM->setText(QStringLiteral("3"));
        form->eRNUMval->setText(QStringLiteral("42"));
        Press(form->bRNUM, 2);
        form->eRSTR->setText(QStringLiteral("2"));
        form->eRSTRval->setText(QStringLiteral("T=12:30 \"Привет\" \\ *"));
        Press(form->bRSTR, 2);
        form->tbBright->setValue(50);
        Press(form->bBright, 2);
        form->cbProto->setCurrentIndex(pvCrc16);
        Q_EMIT form->cbProto->activated(pvCrc16);
        Press(form->bMode, 2);
        // Another address: no answer, and none is expected.
        form->eAddr->setText(QStringLiteral("16"));
        Press(form->bR, 1);
        form->eAddr->setText(QStringLiteral("15"));
        Press(form->bDT, 2);
        // A line that no command builds, logged as if sent, and a note typed
        // in the log: both stay comments.
        log->AppendLine(":0Fxyz[0D]");
        log->SetCaret(log->Store().End());
        TypeInto(log, QStringLiteral("a note"));
        Press(form->bRNUM, 2);
        ASSERT_EQ(LogLines().count(ok), 6) << LogLines().join('\n').toStdString();

        commands->StopSessionFile();
        commands->SetShowTimes(false);
        ASSERT_EQ(commands->SaveTo(Path("plain.log")).result, TSaveOutcome::kSaved);
        commands->SetShowTimes(true);
        ASSERT_EQ(commands->SaveTo(Path("times.log")).result, TSaveOutcome::kSaved);

        // Save As Script… from the context menu, through the file dialog.
        log->SetCaret(log->Store().End());
        bool picked = false;
        EXPECT_TRUE(AnswerFileDialog(Path("window.script"), [&] {
            picked = PickFromMenu(QStringLiteral("Save As Script…"))
                         .contains(QStringLiteral("Save As Script…"));
        }));
        EXPECT_TRUE(picked);
        // The selection's lines alone: the first frame and its reply.
        log->SetCaret({0, 2});
        log->SetCaret({1, 3}, true);
        EXPECT_TRUE(AnswerFileDialog(Path("selection.script"),
                                     [&] { PickFromMenu(QStringLiteral("Save As Script…")); }));

        form->bOpen->click();
        ASSERT_FALSE(form->ComPort1.Connected());

        const std::string window = ReadFile(Path("window.script"));
        EXPECT_NE(window.find("RNUM 3 42\nexpect ^OK\\[0D\\]$ within "), std::string::npos)
            << window;
        EXPECT_NE(window.find("RSTR 2 0 \"T=12:30 \\\"Привет\\\" \\\\ *\"\n"), std::string::npos)
            << window;
        EXPECT_NE(window.find("bright 50\nBright\n"), std::string::npos) << window;
        EXPECT_NE(window.find("proto ZARVO_CRC16\nMode 0\n"), std::string::npos) << window;
        EXPECT_NE(window.find("addr 16\nRST\naddr 15\n# the log's DT sent "), std::string::npos)
            << window;
        EXPECT_NE(window.find("# not sent (not a frame: unknown command \"xyz\"): :0Fxyz[0D]\n"
                              "# a note\n"),
                  std::string::npos)
            << window;
        EXPECT_EQ(ReadFile(Path("selection.script")),
                  "# A brevikon-cli script made from a command log: each frame sent is its\n"
                  "# command, each line received an expect of exactly that line.\n"
                  "addr 15\nproto ZARVO_CS8\nRNUM 3 42\nexpect ^OK\\[0D\\]$ within 500\n");
        scripts = {Path("window.script").toStdString(), Path("selection.script").toStdString()};

        // script-from on what Save As and Log to File wrote: the same
        // script, with or without the times.
        for (const char* saved : {"plain.log", "times.log", "session.log"}) {
            const std::string log = Path(saved).toStdString();
            const ProcessRun run = Cli({"script-from", log});
            EXPECT_EQ(run.status, 0) << saved << ": " << run.err;
            EXPECT_NE(run.err.find(log + ":"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(": not a frame: unknown command \"xyz\"; kept as a comment\n"),
                      std::string::npos)
                << run.err;
            const bool times = std::string_view(saved) != "plain.log";
            EXPECT_EQ(run.out.find(" within ") != std::string::npos, times) << saved << run.out;
            scripts.push_back(Write((std::string(saved) + ".script").c_str(), run.out));
        }
        EXPECT_EQ(board.Stop(SIGTERM), 0);
    }

    // Each script against a fresh board passes, and against a board at
    // another address fails its first expect.
    for (const char* address : {"15", "14"}) {
        BoardProcess board({"--link", link, "--quiet", "--addr", address});
        ASSERT_TRUE(WaitForPath(link));
        for (const std::string& script : scripts) {
            const ProcessRun run = Cli({"--port", link, "script", script});
            if (std::string_view(address) == "15") {
                EXPECT_EQ(run.status, 0) << script << "\n" << run.out << run.err;
            } else {
                EXPECT_EQ(run.status, 3) << script << "\n" << run.out << run.err;
                EXPECT_NE(run.err.find("expected /^OK\\[0D\\]$/"), std::string::npos) << run.err;
            }
        }
        EXPECT_EQ(board.Stop(SIGTERM), 0);
    }
}

// A script that cannot be written says which file and why, and leaves
// nothing behind.
TEST_F(BoardScriptTest, AScriptThatCannotBeSavedSaysWhy) {
    form->LogAdd(":0Frn1=1*56[0D]");
    const QString nowhere = Path("missing/log.script");
    const SeenBox box = DismissErrorBox([&] {
        EXPECT_TRUE(
            AnswerFileDialog(nowhere, [&] { PickFromMenu(QStringLiteral("Save As Script…")); }));
    });
    ASSERT_TRUE(box.shown);
    EXPECT_TRUE(box.text.contains(nowhere)) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(QStringLiteral("No such file or directory")))
        << box.text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(nowhere));
}

// A board that answers with every byte value but CR (eight lines of 32,
// then END): the window's log saved as a script, and its Save As made into
// one by script-from, are the same script byte for byte, and it passes
// against the same board. DEL and 0x98 read back as [7F] and [98].
TEST_F(BoardScriptTest, EveryByteValueComesBackThroughSaveAsScript) {
    AnsweringBoard board([](const std::string&) {
        std::vector<std::string> lines;
        for (int start = 0; start < 256; start += 32) {
            std::string line;
            for (int b = start; b < start + 32; ++b)
                if (b != '\r') line += static_cast<char>(b);
            lines.push_back(line + "\r");
        }
        lines.push_back("END\r");
        return lines;
    });
    OpenOn(board.Path());
    Press(form->bR, 10);
    form->bOpen->click();
    ASSERT_EQ(LogLines().size(), 10) << LogLines().join('\n').toStdString();
    ASSERT_EQ(SaveLogAsScript(log, {0, 0}, log->Store().End(), Path("window.script")).result,
              TSaveOutcome::kSaved);
    commands->SetShowTimes(false);
    ASSERT_EQ(commands->SaveTo(Path("plain.log")).result, TSaveOutcome::kSaved);
    const ProcessRun made = Cli({"script-from", Path("plain.log").toStdString()});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string window = ReadFile(Path("window.script"));
    EXPECT_NE(window.find("~\\[7F\\]\\[0D\\]$"), std::string::npos) << window;
    EXPECT_NE(window.find("\xE2\x80\x94\\[98\\]\xE2\x84\xA2"), std::string::npos) << window;
    // The window's times make within clauses; Save As without them, none.
    std::string withoutWithin;
    std::istringstream lines(window);
    for (std::string line; std::getline(lines, line);) {
        if (const std::size_t at = line.find(" within "); at != std::string::npos)
            line.erase(at);
        withoutWithin += line + "\n";
    }
    EXPECT_EQ(withoutWithin, made.out);
    const ProcessRun run = Cli({"--port", board.Path(), "script", Path("window.script").toStdString()});
    EXPECT_EQ(run.status, 0) << run.out << run.err << window;
}

}  // namespace
}  // namespace brevikon::test
