// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Application.h"

#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QProxyStyle>
#include <QStyleFactory>

#include "ui/ToolFont.h"

namespace brevikon {

namespace {

constexpr int kToolTipWakeUpMs = 500;

// Fusion looks the same offscreen, under Xvfb and on any desktop, and keeps
// the captions of the 17-pixel buttons unclipped; the proxy only sets how
// long the pointer must rest before a tooltip opens.
class TToolStyle : public QProxyStyle {
  public:
    TToolStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_ToolTip_WakeUpDelay) return kToolTipWakeUpMs;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

}  // namespace

QString ApplicationTitleFromPath(const QString& filePath) {
    const QString name = QFileInfo(filePath).fileName();
    const QString stem = name.section(QLatin1Char('.'), 0, 0);
    if (stem.isEmpty()) return stem;
    return stem.left(1) + stem.mid(1).toLower();
}

QString ApplicationTitle() {
    return ApplicationTitleFromPath(QCoreApplication::applicationFilePath());
}

QString ErrorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.') return message + QLatin1Char('.');
    return message;
}

void ShowErrorBox(const QString& message) {
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), ErrorBoxText(message),
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void ShowException(const std::exception& error) {
    ShowErrorBox(QString::fromUtf8(error.what()));
}

void RunGuarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowException(error);
    }
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setStyle(new TToolStyle);

    setFont(ToolFont());

    setWindowIcon(QIcon(QStringLiteral(":/icons/brevikon.png")));
    setDesktopFileName(QStringLiteral("org.brevikon.Brevikon"));
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    // Handlers are guarded where they are bound; this catches what escapes
    // any other event delivery, so the program still goes on.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowException(error);
        return false;
    }
}

}  // namespace brevikon
