// SPDX-License-Identifier: GPL-3.0-or-later
// The command log's own commands beyond a memo's: Find (Ctrl+F, F3,
// Shift+F3), "Show times", "Save As…" (Ctrl+S), "Save As Script…" and
// "Log to File…". They
// live in the log box's context menu and answer their shortcuts while the
// box has the focus, so the window's layout stays as it is. The last folder
// and the "Show times" choice are remembered between runs.
#pragma once

#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "logview/LogSave.h"

class QAction;
class QMenu;
class QSettings;

namespace brevikon {

class TLogView;
class TLogFindDialog;
class TLogSessionFile;

class TLogCommands : public QObject {
    Q_OBJECT

  public:
    explicit TLogCommands(TLogView* view);
    ~TLogCommands() override;

    // Puts the commands at the end of the box's context menu.
    void AddTo(QMenu& menu);

    // Find: opens the find dialog; the next or the previous match.
    void Find();
    void FindNext(bool forward);
    TLogFindDialog* FindDialog();

    void SetShowTimes(bool on);

    // Asks for a file and saves the selection, or the whole log without
    // one; a failure is shown in the error box.
    void SaveAs();
    // Saves to `path` as SaveAs does after asking.
    TSaveOutcome SaveTo(const QString& path);

    // Asks for a file and saves the selection's lines, or the whole log
    // without one, as a script of brevikon-cli; a failure is shown in the
    // error box.
    void SaveScriptAs();
    // Saves to `path` as SaveScriptAs does after asking.
    TSaveOutcome SaveScriptTo(const QString& path);

    // Asks for a file and starts the session file, or stops it.
    void ToggleSessionFile(bool on);
    // Starts the session file on `path`: an empty string, or the message.
    QString StartSessionFile(const QString& path);
    void StopSessionFile();
    TLogSessionFile& Session() { return *session_; }

    QAction* FindAction() const { return find_; }
    QAction* ShowTimesAction() const { return showTimes_; }
    QAction* SaveAction() const { return save_; }
    QAction* SaveScriptAction() const { return saveScript_; }
    QAction* SessionAction() const { return sessionFile_; }

    // Where the choices are kept.
    static QSettings Settings();
    // The file dialogs' filters, the first chosen at first: for the log
    // (Save As, Log to File) and for "Save As Script…".
    static QStringList FileFilters();
    static QStringList ScriptFilters();

  private:
    // Asks for a file to write, proposing `proposed`; empty when cancelled.
    QString AskFileToWrite(const QString& title, const QString& proposed,
                           const QStringList& filters, QFileDialog::Options options = {});
    QString LastFolder() const;
    void KeepFolder(const QString& file);

    TLogView* view_;
    QPointer<TLogFindDialog> findDialog_;
    TLogSessionFile* session_;
    QAction* find_;
    QAction* findNext_;
    QAction* findPrevious_;
    QAction* showTimes_;
    QAction* save_;
    QAction* saveScript_;
    QAction* sessionFile_;
};

}  // namespace brevikon
