// SPDX-License-Identifier: GPL-3.0-or-later
// The file dialogs of "Save As…" and "Log to File…": log, text and all
// files to choose from; a name typed with an extension keeps it, one typed
// without gets the chosen filter's.
#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#include "file_dialog_support.h"
#include "log_support.h"
#include "logview/LogCommands.h"

namespace brevikon::test {
namespace {

class LogFileDialogTest : public LogBoxTest {
  protected:
    void SetUp() override {
        TLogCommands::Settings().clear();
        // A folder of this process's own (QTemporaryDir's random names fail
        // under wine).
        scratch.setPath(QDir::temp().filePath(
            QStringLiteral("brevikon-dialogs-%1").arg(QCoreApplication::applicationPid())));
        scratch.removeRecursively();
        ASSERT_TRUE(scratch.mkpath(QStringLiteral(".")));
        // The dialogs open in the last folder chosen.
        TLogCommands::Settings().setValue(QStringLiteral("log/lastFolder"), scratch.path());
        LogBoxTest::SetUp();
    }
    void TearDown() override {
        LogBoxTest::TearDown();
        scratch.removeRecursively();
        TLogCommands::Settings().clear();
    }

    QStringList Files() const { return scratch.entryList(QDir::Files); }

    QDir scratch;
};

TEST_F(LogFileDialogTest, ATypedExtensionStaysAndAMissingOneComesFromTheFilter) {
    enum { kLog, kText, kAll };
    const struct {
        const char* entry;  // of the context menu
        int filter;
        const char* typed;
        const char* saved;
    } cases[] = {
        {"Save As…", kLog, "alpha.log", "alpha.log"},
        {"Save As…", kLog, "bravo", "bravo.log"},
        {"Save As…", kLog, "charlie.txt", "charlie.txt"},
        {"Save As…", kText, "delta", "delta.txt"},
        {"Save As…", kText, "echo.log", "echo.log"},
        {"Save As…", kAll, "foxtrot", "foxtrot"},
        {"Save As…", kAll, "golf.log", "golf.log"},
        {"Log to File…", kLog, "hotel.log", "hotel.log"},
        {"Log to File…", kText, "india", "india.txt"},
        {"Log to File…", kLog, "juliet.txt", "juliet.txt"},
    };
    form->LogAdd("logged");
    QStringList expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " " + c.typed);
        const QString entry = QString::fromUtf8(c.entry);
        const TypedAnswer answer =
            TypeIntoFileDialog(c.filter, QString::fromUtf8(c.typed), [&] { ContextMenu(entry); });
        ASSERT_TRUE(answer.shown) << "no dialog of the toolkit's own";
        EXPECT_EQ(answer.filters, (QStringList{QStringLiteral("Log files (*.log)"),
                                               QStringLiteral("Text files (*.txt)"),
                                               QStringLiteral("All files (*.*)")}));
        expected << QString::fromUtf8(c.saved);
        expected.sort();
        EXPECT_EQ(Files(), expected);
        // The file chosen is the one written.
        form->LogAdd(c.typed);
        log->Commands()->StopSessionFile();
        QFile file(scratch.filePath(QString::fromUtf8(c.saved)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(
            file.readAll().contains(entry == QStringLiteral("Save As…") ? "logged" : c.typed));
    }
}

}  // namespace
}  // namespace brevikon::test
