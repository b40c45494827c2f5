// SPDX-License-Identifier: GPL-3.0-or-later
#include "logview/LogFind.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMoveEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <algorithm>
#include <tuple>

#include "protocol/cp1251.h"
#include "logview/LogCommands.h"
#include "logview/LogView.h"

namespace brevikon {

namespace {

// The text as Windows-1251, or nothing when it holds a character the log
// cannot hold (the log has no such text then). U+FFFD, which the log's text
// gives for the unassigned 0x98, is that byte again.
std::optional<std::string> Needle(const QString& text) {
    std::string bytes;
    for (QChar ch : text) {
        if (ch == QChar(QChar::ReplacementCharacter)) {
            bytes += '\x98';
            continue;
        }
        const std::string one = Utf8ToCp1251(QString(ch).toStdString());
        if (one.size() != 1 || (one[0] == '?' && ch != QLatin1Char('?'))) return std::nullopt;
        bytes += one;
    }
    return bytes;
}

const QString kPlaceKey = QStringLiteral("log/findPlace");
// Between the dialog and what it stays clear of.
constexpr int kGap = 8;

int Area(const QRect& r) {
    return r.isEmpty() ? 0 : r.width() * r.height();
}

}  // namespace

TLogFindDialog::TLogFindDialog(TLogView* view)
    : QDialog(view->window(), Qt::Tool), view_(view) {
    setWindowTitle(tr("Find"));
    auto* label = new QLabel(tr("Fi&nd what:"), this);
    text_ = new QLineEdit(this);
    label->setBuddy(text_);
    matchCase_ = new QCheckBox(tr("Match &case"), this);
    auto* direction = new QGroupBox(tr("Direction"), this);
    up_ = new QRadioButton(tr("&Up"), direction);
    down_ = new QRadioButton(tr("&Down"), direction);
    down_->setChecked(true);
    auto* directions = new QHBoxLayout(direction);
    directions->addWidget(up_);
    directions->addWidget(down_);
    auto* buttons = new QDialogButtonBox(Qt::Vertical, this);
    QPushButton* next = buttons->addButton(tr("&Find Next"), QDialogButtonBox::AcceptRole);
    next->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    status_ = new QLabel(this);

    auto* grid = new QGridLayout(this);
    grid->addWidget(label, 0, 0);
    grid->addWidget(text_, 0, 1);
    grid->addWidget(matchCase_, 1, 0);
    grid->addWidget(direction, 1, 1);
    grid->addWidget(buttons, 0, 2, 2, 1);
    grid->addWidget(status_, 2, 0, 1, 3);
    // A small tool window of fixed size: nothing to resize, maximise or
    // minimise.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                    Qt::WindowCloseButtonHint) &
                   ~(Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint));

    connect(buttons, &QDialogButtonBox::accepted, this, [this] { FindNext(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);
    auto* f3 = new QShortcut(QKeySequence(Qt::Key_F3), this);
    connect(f3, &QShortcut::activated, this, [this] { FindNext(true); });
    auto* shiftF3 = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), this);
    connect(shiftF3, &QShortcut::activated, this, [this] { FindNext(false); });
    steps_.setInterval(0);
    connect(&steps_, &QTimer::timeout, this, &TLogFindDialog::Step);
    const QVariant kept = TLogCommands::Settings().value(kPlaceKey);
    if (kept.canConvert<QPoint>() && !kept.isNull()) kept_ = kept.toPoint();
}

TLogFindDialog::~TLogFindDialog() = default;

void TLogFindDialog::Open() {
    if (view_->HasSelection() && view_->Anchor().line == view_->Caret().line) {
        text_->setText(view_->SelectedText());
    }
    text_->selectAll();
    if (!isVisible()) Place();
    show();
    KeepOffMatch();
    raise();
    activateWindow();
    text_->setFocus();
}

QRect TLogFindDialog::Screen() const {
    const QScreen* screen = view_->window()->screen();
    return screen ? screen->availableGeometry() : QRect();
}

void TLogFindDialog::MoveTo(QPoint place) {
    settled_.start();
    placing_ = true;
    placed_ = place;
    move(place);
    placing_ = false;
}

// A move the dialog did not make itself is the operator's: a drag or a
// keyboard move through the window manager, once the dialog has settled
// where it was put. The moves a window system makes while it shows or
// places the dialog (frame offsets, a corner it starts in) come right after
// showing or moving it, and are not the operator's.
void TLogFindDialog::moveEvent(QMoveEvent* e) {
    QDialog::moveEvent(e);
    if (placing_ || !isVisible() || pos() == placed_) return;
    if (e->spontaneous() && (!settled_.isValid() || settled_.elapsed() < kSettleMs)) return;
    if (!OnAScreen(frameGeometry())) return;
    kept_ = pos();
    TLogCommands::Settings().setValue(kPlaceKey, *kept_);
}

void TLogFindDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    settled_.start();
}

// Wholly on one of the screens, as the operator can see and reach it.
bool TLogFindDialog::OnAScreen(const QRect& frame) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(),
                       [&](const QScreen* s) { return s->availableGeometry().contains(frame); });
}

std::vector<QPoint> TLogFindDialog::BesideWindow() const {
    const QRect window = view_->window()->frameGeometry();
    const QSize size = frameGeometry().size();
    return {
        {window.right() + 1 + kGap, window.top()},
        {window.left() - kGap - size.width(), window.top()},
        {window.right() + 1 - size.width(), window.bottom() + 1 + kGap},
        {window.right() + 1 - size.width(), window.top() - kGap - size.height()},
    };
}

QPoint TLogFindDialog::Best(const std::vector<QPoint>& places, const QRect& avoid) const {
    const QRect screen = Screen();
    const QRect log(view_->mapToGlobal(QPoint(0, 0)), view_->size());
    const QRect window = view_->window()->frameGeometry();
    const QSize size = frameGeometry().size();
    std::optional<QPoint> best;
    std::tuple<bool, int, int> bestCost;
    for (QPoint place : places) {
        if (!screen.isEmpty()) {
            place.setX(std::clamp(place.x(), screen.left(),
                                  std::max(screen.left(), screen.right() + 1 - size.width())));
            place.setY(std::clamp(place.y(), screen.top(),
                                  std::max(screen.top(), screen.bottom() + 1 - size.height())));
        }
        const QRect r(place, size);
        const std::tuple<bool, int, int> cost{r.intersects(avoid), Area(r & log), Area(r & window)};
        if (!best || cost < bestCost) {
            best = place;
            bestCost = cost;
        }
    }
    return best.value_or(pos());
}

void TLogFindDialog::Place() {
    adjustSize();
    // Where the operator put it, while that is on a screen (screens change
    // between runs); else beside the window.
    if (kept_ && OnAScreen(QRect(*kept_, frameGeometry().size()))) {
        MoveTo(*kept_);
        return;
    }
    MoveTo(Best(BesideWindow(), {}));
}

QRect TLogFindDialog::MatchRect() const {
    if (!view_->HasSelection()) return {};
    const LogPos from = std::min(view_->Anchor(), view_->Caret());
    const LogPos to = std::max(view_->Anchor(), view_->Caret());
    const QRect first = view_->PosRect(from);
    const QRect last = view_->PosRect(to);
    if (first.isNull() && last.isNull()) return {};
    QRect match = first.isNull() ? last : last.isNull() ? first : first.united(last);
    // Over more than one row it may take the rows' whole width.
    if (first.isNull() || last.isNull() || first.top() != last.top()) {
        const QRect area = view_->TextArea();
        match.setLeft(area.left());
        match.setRight(area.right());
        if (first.isNull()) match.setTop(area.top());
        if (last.isNull()) match.setBottom(area.bottom());
    }
    return QRect(view_->mapToGlobal(match.topLeft()), match.size());
}

// Beside the window if it has room, else just above or below the match.
void TLogFindDialog::KeepOffMatch() {
    const QRect match = MatchRect();
    if (match.isEmpty() || !isVisible() || !frameGeometry().intersects(match)) return;
    const QSize size = frameGeometry().size();
    std::vector<QPoint> places = BesideWindow();
    places.emplace_back(pos().x(), match.top() - kGap - size.height());
    places.emplace_back(pos().x(), match.bottom() + 1 + kGap);
    MoveTo(Best(places, match.adjusted(-kGap / 2, -kGap / 2, kGap / 2, kGap / 2)));
}

QString TLogFindDialog::Status() const {
    return status_->text();
}

void TLogFindDialog::FindNext(std::optional<bool> forward) {
    const bool down = forward.value_or(down_->isChecked());
    searched_ = text_->text();
    status_->clear();
    const std::optional<std::string> needle = Needle(searched_);
    if (searched_.isEmpty()) {
        Open();
        return;
    }
    const LogPos from = std::min(view_->Anchor(), view_->Caret());
    const LogPos to = std::max(view_->Anchor(), view_->Caret());
    search_ = std::make_unique<LogSearch>(view_->Store(), needle.value_or(std::string()),
                                          matchCase_->isChecked(), down ? to : from, down);
    Step();
}

void TLogFindDialog::Step() {
    if (!search_) return;
    if (!search_->Step(view_->Store(), kStepBytes)) {
        steps_.start();
        return;
    }
    steps_.stop();
    const std::unique_ptr<LogSearch> search = std::move(search_);
    if (const std::optional<LogMatch>& match = search->Match()) {
        // Lines that come in would carry the view off the match: the log
        // holds, as Hold does, and its notice says why.
        view_->HoldAtMatch();
        view_->SetCaret(match->from);
        view_->SetCaret(match->to, true);
        KeepOffMatch();
        if (search->Wrapped()) status_->setText(tr("Went on round the end of the log."));
        emit Finished(true);
        return;
    }
    status_->setText(tr("Cannot find \"%1\".").arg(searched_));
    QApplication::beep();
    emit Finished(false);
}

}  // namespace brevikon
