/*
 * Wraps Fusion and changes a single hint, so dialog button boxes report icons on their buttons;
 * every other hint is answered by Fusion.
 */
#include "DesktopButtonIcons.h"

#include <QApplication>
#include <QStyleFactory>

DesktopButtonIcons::DesktopButtonIcons() : QProxyStyle(QStyleFactory::create("Fusion")) {}

int DesktopButtonIcons::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                  QStyleHintReturn* returnData) const {
    if (hint == QStyle::SH_DialogButtonBox_ButtonsHaveIcons) {
        return 1;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void DesktopButtonIcons::install() {
    // QApplication takes ownership of the style object, so nothing here deletes it.
    QApplication::setStyle(new DesktopButtonIcons);
}
