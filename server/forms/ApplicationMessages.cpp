/*
 * Routes the windows' message boxes through one helper, which writes the text to standard error
 * when there is no display or boxes are switched off, and otherwise shows it as a modal box. The
 * one flag set by setMessageBoxesShown is read at each box.
 */
#include "ApplicationMessages.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>

namespace {

bool boxesShown = true;

bool hasDisplay() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    if (!hasDisplay() || !boxesShown) {
        std::fprintf(stderr, "%s: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
        std::fflush(stderr);
    }
    // With boxes switched off the text has already gone to standard error above, so no box is
    // built.
    if (!boxesShown) {
        return;
    }
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
}

} // namespace

void showErrorBox(const QString& text) {
    showBox(QApplication::activeWindow(), QMessageBox::Critical, QApplication::applicationName(),
            text);
}

void showNotice(QWidget* parent, const QString& text, QMessageBox::Icon icon) {
    showBox(parent, icon, QCoreApplication::translate("ApplicationMessages", "提示"), text);
}

void setMessageBoxesShown(bool shown) {
    boxesShown = shown;
}
