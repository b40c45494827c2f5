// SPDX-License-Identifier: GPL-3.0-or-later
// "Save As…" (Ctrl+S): the whole log or the selection as UTF-8, byte for
// byte, with the times while they are shown; a failure says which file and
// why and leaves neither a file nor a change behind; a big log is saved in
// slices with the event loop answering, and can be cancelled. Bytes without
// a character are saved as bracketed hex that brevikon-cli reads back.
#include <QDirIterator>
#include <QMouseEvent>
#include <QProcess>
#include <QProgressDialog>
#include <QSettings>

#include "log_tools_support.h"

namespace brevikon::test {
namespace {

const char kPrivet[] = "\xCF\xF0\xE8\xE2\xE5\xF2";                              // "Привет"
const char kPrivetUtf8[] = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // the same

class LogSaveTest : public LogToolsTest {
  protected:
    // The files in the scratch folder.
    QStringList Files() const { return QDir(scratch.path()).entryList(QDir::Files | QDir::Hidden); }

    void SaveWithCtrlS(const QString& path) {
        // The box has the focus in the active window again, as after the
        // file dialog closes on a desktop.
        form->activateWindow();
        WaitFor([&] { return QApplication::activeWindow() == form.get(); }, 2000);
        log->setFocus();
        EXPECT_TRUE(AnswerFileDialog(path, [&] { Key(Qt::Key_S, Qt::ControlModifier); }));
    }
};

TEST_F(LogSaveTest, TheWholeLogAndTheSelectionByteForByte) {
    form->LogAdd("abc");
    form->LogAdd(kPrivet);
    TypeInto(log, QStringLiteral("typed"));
    const QString path = Path("log.txt");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older and longer file that is replaced whole");
    }

    SaveWithCtrlS(path);
    EXPECT_EQ(ReadFile(path), std::string("abc\n") + kPrivetUtf8 + "\ntyped");
    EXPECT_EQ(Files(), QStringList{QStringLiteral("log.txt")});
    EXPECT_EQ(TLogCommands::Settings().value(QStringLiteral("log/lastFolder")).toString(),
              QFileInfo(scratch.path()).absoluteFilePath());

    // A selection made backwards with the keyboard.
    log->SetCaret({1, 3});
    Key(Qt::Key_Up, Qt::ShiftModifier);
    Key(Qt::Key_Home, Qt::ShiftModifier);
    Key(Qt::Key_Right, Qt::ShiftModifier);
    ASSERT_EQ(log->SelectedText(), U("bc\nПри"));
    SaveWithCtrlS(Path("selection.txt"));
    EXPECT_EQ(ReadFile(Path("selection.txt")), std::string("bc\n") + "\xD0\x9F\xD1\x80\xD0\xB8");

    // With the times shown, each logged line has its own.
    commands->SetShowTimes(true);
    log->SetCaret({0, 0});
    SaveWithCtrlS(Path("times.txt"));
    EXPECT_EQ(ReadFile(Path("times.txt")), TimeOf(log->Store().Time(0)) + "abc\n" +
                                               TimeOf(log->Store().Time(1)) + kPrivetUtf8 +
                                               "\ntyped");
}

TEST_F(LogSaveTest, AFailureSaysWhyAndLeavesNothingBehind) {
    std::string lines;
    for (int i = 0; i < 100000; ++i) lines += "0123456789[0D]\n";
    log->AppendLines(lines);
    const QString before = log->toPlainText();
    const QString path = Path("log.txt");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the older file");
    }

    // The disk fills up halfway.
    SeenBox box;
    {
        FileSizeLimit limit(64 * 1024);
        box = DismissErrorBox([&] { SaveWithCtrlS(path); });
    }
    ASSERT_TRUE(box.shown);
    EXPECT_TRUE(box.text.contains(path)) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(QStringLiteral("File too large"))) << box.text.toStdString();
    EXPECT_EQ(ReadFile(path), "the older file");
    EXPECT_EQ(Files(), QStringList{QStringLiteral("log.txt")});
    EXPECT_EQ(log->toPlainText(), before);

    // A folder that is not there.
    const QString nowhere = Path("missing/log.txt");
    const TSaveOutcome outcome = commands->SaveTo(nowhere);
    EXPECT_EQ(outcome.result, TSaveOutcome::kFailed);
    EXPECT_TRUE(outcome.message.contains(nowhere)) << outcome.message.toStdString();
    EXPECT_TRUE(outcome.message.contains(QStringLiteral("No such file or directory")))
        << outcome.message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(nowhere));
    EXPECT_EQ(log->toPlainText(), before);
}

TEST_F(LogSaveTest, ABigLogIsSavedInSlicesAndCanBeCancelled) {
    std::string lines;
    for (int i = 0; i < 100000; ++i) lines += "0123456789[0D]\n";
    for (int i = 0; i < 5; ++i) log->AppendLines(lines);

    // The event loop runs while the log is written.
    bool answered = false;
    QTimer::singleShot(0, [&] { answered = true; });
    ASSERT_EQ(commands->SaveTo(Path("big.txt")).result, TSaveOutcome::kSaved);
    EXPECT_TRUE(answered);
    EXPECT_EQ(QFileInfo(Path("big.txt")).size(), static_cast<qint64>(5 * lines.size()));

    // Cancelled from the progress dialog: no file.
    QTimer::singleShot(0, [&] {
        for (QProgressDialog* progress : form->findChildren<QProgressDialog*>()) progress->cancel();
    });
    EXPECT_EQ(commands->SaveTo(Path("cancelled.txt")).result, TSaveOutcome::kCancelled);
    EXPECT_EQ(Files(), QStringList{QStringLiteral("big.txt")});
}

// DEL (0x7F) and 0x98 have no character: a saved log gives them as "[7F]"
// and "[98]", which brevikon-cli decode reads back as the bytes, so a
// frame's checksum over them holds again.
TEST_F(LogSaveTest, DelAnd98AreSavedAsBracketedHexThatDecodeReadsBack) {
    const std::string body =
        ":0Frs2=1,A\x7F\x98"
        "B";
    const std::string frame = ExpectedLine(body, 1);
    form->LogAdd(frame);
    form->LogAdd("DEL\x7F");
    const QString path = Path("marks.txt");
    SaveWithCtrlS(path);
    std::string want = frame;
    want.replace(want.find('\x7F'), 2, "[7F][98]");
    ASSERT_EQ(ReadFile(path), want + "\nDEL[7F]\n");

    // The frame alone, selected with the mouse by a triple-click.
    const QRect row = log->PosRect({0, 1});
    const QPoint at(row.left(), row.center().y());
    for (QEvent::Type type :
         {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
          QEvent::MouseButtonRelease, QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        const bool down = type != QEvent::MouseButtonRelease;
        QMouseEvent e(type, at, log->mapToGlobal(at), Qt::LeftButton,
                      down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(log, &e);
    }
    SaveWithCtrlS(Path("frame.txt"));
    ASSERT_EQ(ReadFile(Path("frame.txt")), want + "\n");
    QProcess decode;
    decode.setStandardInputFile(Path("frame.txt"));
    decode.start(QStringLiteral(BREVIKON_CLI_PATH), {QStringLiteral("decode")});
    ASSERT_TRUE(decode.waitForFinished(10000));
    const QString out = QString::fromUtf8(decode.readAllStandardOutput());
    EXPECT_EQ(decode.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("\"command\": \"RSTR\""))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("\"valid\": true"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("A\\u007F"))) << out.toStdString();
}

}  // namespace
}  // namespace brevikon::test
