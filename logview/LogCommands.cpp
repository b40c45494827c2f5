// SPDX-License-Identifier: GPL-3.0-or-later
#include "logview/LogCommands.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QHeaderView>
#include <QSettings>
#include <QTreeView>
#include <QStandardPaths>

#include "logview/LogFind.h"
#include "logview/LogScript.h"
#include "logview/LogSession.h"
#include "logview/LogView.h"

namespace brevikon {

namespace {

// Turns menu choices and shortcuts of the log box into work on its view. The constructor makes the
// actions, restores the kept choice and wires each action to a method; AddTo only lists the same
// actions in a menu. Both saves run one path: ask for a file, remember its folder, write the
// selection or the whole log, report a failure. The session file runs on instead: once started, it
// is fed by a watch on the view until it is stopped or fails. The tick of its action follows that
// state.
const QString kShowTimesKey = QStringLiteral("log/showTimes");
const QString kFolderKey = QStringLiteral("log/lastFolder");

QAction* MakeAction(TLogView* view, const QString& text, const QKeySequence& keys) {
    auto* action = new QAction(text, view);
    // Qt::WidgetShortcut fires only while a widget holding the action has the focus, so the action
    // must also be added to the view. Empty `keys` leave it without a shortcut.
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WidgetShortcut);
    view->addAction(action);
    return action;
}

// The extension a filter such as "Log files (*.log)" stands for; none for
// one of every file.
QString SuffixOf(const QString& filter) {
    // "Log files (*.log)" gives the pattern "*.log" and so "log"; "All files (*.*)" leaves "*", a
    // wildcard, and so gives none. Of several patterns in the parentheses the first counts.
    const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
    const QString pattern =
        filter.mid(open + 1).section(QLatin1Char(')'), 0, 0).section(u' ', 0, 0);
    if (!pattern.startsWith(QLatin1String("*."))) return {};
    const QString suffix = pattern.mid(2);
    return suffix.contains(QLatin1Char('*')) || suffix.contains(QLatin1Char('?')) ? QString()
                                                                                  : suffix;
}

}  // namespace

QStringList TLogCommands::FileFilters() {
    // SuffixOf reads the extension out of the parentheses, so a translation must keep that part as
    // it is.
    return {tr("Log files (*.log)"), tr("Text files (*.txt)"), tr("All files (*.*)")};
}

QStringList TLogCommands::ScriptFilters() {
    return {tr("Script files (*.script)"), tr("Text files (*.txt)"), tr("All files (*.*)")};
}

// Qt's own dialog on every system: a system's dialog may put the chosen
// filter's extension behind a name typed with one of its own ("name.log.txt").
// Here a typed extension stays, and a name without one gets the chosen
// filter's, before the dialog asks about replacing that file.
QString TLogCommands::AskFileToWrite(const QString& title, const QString& proposed,
                                     const QStringList& filters, QFileDialog::Options options) {
    QFileDialog dialog(view_, title, proposed);
    // Set before the rest: the tree view looked up below is a widget of Qt's own dialog.
    dialog.setOptions(options | QFileDialog::DontUseNativeDialog);
    // As a system's Save dialog: it may be resized, not maximised or
    // minimised, and the name column takes the room the others leave.
    dialog.setWindowFlags((dialog.windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint) &
                          ~(Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint));
    dialog.setViewMode(QFileDialog::Detail);
    dialog.resize(dialog.sizeHint().expandedTo(QSize(720, 420)));
    // "treeView" is a name inside Qt's dialog, not a promised interface; if it is not found, the
    // columns just keep their usual widths.
    if (auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = tree->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.front());
    // The signal connected below tells only of later changes, so the first filter's extension is
    // set by hand.
    dialog.setDefaultSuffix(SuffixOf(filters.front()));
    connect(&dialog, &QFileDialog::filterSelected, &dialog,
            [&dialog](const QString& filter) { dialog.setDefaultSuffix(SuffixOf(filter)); });
    if (dialog.exec() != QDialog::Accepted) return {};
    // value(0) gives an empty string for an empty list, which callers take as cancelled.
    return dialog.selectedFiles().value(0);
}

QSettings TLogCommands::Settings() {
    // Each call makes a new object on the same stored settings, so callers share values without
    // sharing an object.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("brevikon"),
                     QStringLiteral("brevikon"));
}

TLogCommands::TLogCommands(TLogView* view)
    : QObject(view), view_(view), session_(new TLogSessionFile(this)) {
    find_ = MakeAction(view, tr("&Find…"), QKeySequence::Find);
    connect(find_, &QAction::triggered, this, &TLogCommands::Find);
    findNext_ = MakeAction(view, tr("Find &Next"), QKeySequence(Qt::Key_F3));
    connect(findNext_, &QAction::triggered, this, [this] { FindNext(true); });
    findPrevious_ = MakeAction(view, tr("Find Pre&vious"), QKeySequence(Qt::SHIFT | Qt::Key_F3));
    connect(findPrevious_, &QAction::triggered, this, [this] { FindNext(false); });

    showTimes_ = MakeAction(view, tr("Sh&ow times"), {});
    showTimes_->setCheckable(true);
    // Ticked before `toggled` is connected, so restoring the choice does not write it back; the
    // view is therefore told directly.
    showTimes_->setChecked(Settings().value(kShowTimesKey, false).toBool());
    view->SetShowTimes(showTimes_->isChecked());
    connect(showTimes_, &QAction::toggled, this, &TLogCommands::SetShowTimes);

    save_ = MakeAction(view, tr("&Save As…"), QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(save_, &QAction::triggered, this, &TLogCommands::SaveAs);

    saveScript_ = MakeAction(view, tr("Save As Scr&ipt…"), {});
    connect(saveScript_, &QAction::triggered, this, &TLogCommands::SaveScriptAs);

    sessionFile_ = MakeAction(view, tr("&Log to File…"), {});
    sessionFile_->setCheckable(true);
    // `triggered`, unlike `toggled`, is not sent by setChecked, so the start and stop methods can
    // set the tick without coming back into ToggleSessionFile.
    connect(sessionFile_, &QAction::triggered, this, &TLogCommands::ToggleSessionFile);
    connect(session_, &TLogSessionFile::Failed, this, [this](const QString& message) {
        sessionFile_->setChecked(false);
        // The watch goes before the message is shown, so further lines are no longer handed to the
        // failed session.
        view_->SetAppendWatch({});
        view_->ReportError(message);
    });
}

// The box is going too (it owns the commands): it is not touched here.
TLogCommands::~TLogCommands() {
    // The dialog belongs to the window, which may outlive the box.
    delete findDialog_.data();
}

void TLogCommands::AddTo(QMenu& menu) {
    menu.addSeparator();
    menu.addAction(find_);
    menu.addAction(findNext_);
    menu.addAction(findPrevious_);
    menu.addSeparator();
    menu.addAction(showTimes_);
    menu.addAction(save_);
    menu.addAction(saveScript_);
    menu.addAction(sessionFile_);
}

TLogFindDialog* TLogCommands::FindDialog() {
    // The QPointer turns null when the window deletes the dialog, and the next use makes a new
    // one.
    if (!findDialog_) findDialog_ = new TLogFindDialog(view_);
    return findDialog_;
}

void TLogCommands::Find() {
    FindDialog()->Open();
}

void TLogCommands::FindNext(bool forward) {
    FindDialog()->FindNext(forward);
}

void TLogCommands::SetShowTimes(bool on) {
    // When the tick differs, setChecked sends `toggled`, which enters this method again with the
    // tick already equal to `on`, so it goes no deeper. The outer call then repeats the same
    // settings harmlessly.
    if (showTimes_->isChecked() != on) showTimes_->setChecked(on);
    view_->SetShowTimes(on);
    Settings().setValue(kShowTimesKey, on);
}

QString TLogCommands::LastFolder() const {
    const QString folder = Settings().value(kFolderKey).toString();
    // An empty path would make QDir mean the current folder, which exists, so it is ruled out
    // first. A folder deleted since falls back to Documents.
    if (!folder.isEmpty() && QDir(folder).exists()) return folder;
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

void TLogCommands::KeepFolder(const QString& file) {
    Settings().setValue(kFolderKey, QFileInfo(file).absolutePath());
}

TSaveOutcome TLogCommands::SaveTo(const QString& path) {
    KeepFolder(path);
    const bool all = !view_->HasSelection();
    return SaveLog(view_, all ? LogPos{} : view_->Anchor(),
                   all ? view_->Store().End() : view_->Caret(), view_->ShowTimes(), path);
}

void TLogCommands::SaveAs() {
    const QString title = view_->HasSelection() ? tr("Save the Selection As") : tr("Save the Log As");
    const QString path =
        AskFileToWrite(title, QDir(LastFolder()).filePath(QStringLiteral("brevikon.log")),
                       FileFilters());
    if (path.isEmpty()) return;
    const TSaveOutcome outcome = SaveTo(path);
    if (outcome.result == TSaveOutcome::kFailed) view_->ReportError(outcome.message);
}

TSaveOutcome TLogCommands::SaveScriptTo(const QString& path) {
    KeepFolder(path);
    const bool all = !view_->HasSelection();
    return SaveLogAsScript(view_, all ? LogPos{} : view_->Anchor(),
                           all ? view_->Store().End() : view_->Caret(), path);
}

void TLogCommands::SaveScriptAs() {
    const QString title = view_->HasSelection() ? tr("Save the Selection as a Script")
                                                : tr("Save the Log as a Script");
    const QString path = AskFileToWrite(
        title, QDir(LastFolder()).filePath(QStringLiteral("brevikon.script")), ScriptFilters());
    if (path.isEmpty()) return;
    const TSaveOutcome outcome = SaveScriptTo(path);
    if (outcome.result == TSaveOutcome::kFailed) view_->ReportError(outcome.message);
}

QString TLogCommands::StartSessionFile(const QString& path) {
    KeepFolder(path);
    const QString error = session_->Start(path);
    if (!error.isEmpty()) {
        sessionFile_->setChecked(false);
        return error;
    }
    // Set only after Start has succeeded, so a failed start leaves no watch feeding the session.
    view_->SetAppendWatch(
        [this](std::string_view lines, std::int64_t time) { session_->Add(lines, time); });
    sessionFile_->setChecked(true);
    return {};
}

void TLogCommands::StopSessionFile() {
    // The watch comes off first, so no line is handed to a session already stopped.
    view_->SetAppendWatch({});
    session_->Stop();
    sessionFile_->setChecked(false);
}

void TLogCommands::ToggleSessionFile(bool on) {
    if (!on) {
        StopSessionFile();
        return;
    }
    // The click has already ticked the action; it is unticked while the dialog asks, so cancelling
    // leaves it right, and StartSessionFile ticks it again on success.
    sessionFile_->setChecked(false);
    const QString path = AskFileToWrite(
        tr("Log to File"), QDir(LastFolder()).filePath(QStringLiteral("brevikon-session.log")),
        FileFilters(), QFileDialog::DontConfirmOverwrite);
    if (path.isEmpty()) return;
    const QString error = StartSessionFile(path);
    if (!error.isEmpty()) view_->ReportError(error);
}

}  // namespace brevikon
