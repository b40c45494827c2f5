// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the tests of the log box's tools: the window's log with its
// commands, keys through the shortcut map, the file dialog answered, a
// limit on file sizes, and a scratch folder.
#pragma once

#include <sys/resource.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QSettings>
#include <QTemporaryDir>
#include <csignal>

#include "file_dialog_support.h"
#include "log_support.h"
#include "logview/LogCommands.h"

// QtGui's own entry for a key on its way in: the shortcut map sees it first,
// as it does for keys from the system (QtTest's key clicks use it too).
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k,
                                               Qt::KeyboardModifiers mods, const QString& text,
                                               bool autorep, ushort count);

namespace brevikon::test {

// A key pressed as the system delivers it: to a shortcut that takes it,
// else to `target`.
inline void PressKey(QWidget* target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
                     const QString& text = QString()) {
    if (qt_sendShortcutOverrideEvent(target, 0, key, mods, text, false, 1)) return;
    SendKey(target, key, mods, text);
}

// Types `text` into `target`, a key a character.
inline void TypeInto(QWidget* target, const QString& text) {
    for (QChar ch : text) {
        const int key = ch.isLetter() && ch.unicode() < 0x80 ? ch.toUpper().unicode()
                        : ch.unicode() < 0x80               ? ch.unicode()
                                                            : 0;
        SendKey(target, key, Qt::NoModifier, QString(ch));
    }
}

// The local time of a logged line as the log shows it, made here apart
// from the code under test.
inline std::string TimeOf(std::int64_t msecs) {
    return QDateTime::fromMSecsSinceEpoch(msecs).toString(QStringLiteral("HH:mm:ss.zzz ")).toStdString();
}

inline std::string ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "(no file)";
    return file.readAll().toStdString();
}

// While the size of files this process writes is limited, writes past the
// limit fail with EFBIG, as on a full disk.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

  private:
    rlimit old_{};
    void (*oldHandler_)(int);
};

class LogToolsTest : public LogBoxTest {
  protected:
    void SetUp() override {
        TLogCommands::Settings().clear();
        LogBoxTest::SetUp();
        ASSERT_TRUE(scratch.isValid());
        commands = log->Commands();
    }

    // A key as the system delivers it, so the box's shortcuts answer.
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
        PressKey(log, key, mods, text);
    }

    // Opens the box's context menu and picks the entry `text`; returns the
    // entries it offered.
    QStringList PickFromMenu(const QString& text) {
        QStringList texts;
        for (const Entry& entry : ContextMenu(text)) texts << entry.text;
        return texts;
    }

    QString Path(const char* name) const { return scratch.filePath(QString::fromUtf8(name)); }

    QTemporaryDir scratch;
    TLogCommands* commands = nullptr;
};

}  // namespace brevikon::test
