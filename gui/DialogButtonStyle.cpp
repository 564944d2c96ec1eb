#include "DialogButtonStyle.h"

#include <QApplication>
#include <QStyleFactory>

DialogButtonStyle::DialogButtonStyle(QStyle* base) : QProxyStyle(base) {}

int DialogButtonStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                 QStyleHintReturn* returnData) const {
    if (hint == QStyle::SH_DialogButtonBox_ButtonsHaveIcons) {
        return 0;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void DialogButtonStyle::install() {
    const QStyle* current = QApplication::style();
    if (qobject_cast<const DialogButtonStyle*>(current) == nullptr) {
        // The application deletes its old style, so the proxy gets a copy of it by name (the
        // platform's default, or the one given with -style); with no name, Qt's default.
        QApplication::setStyle(new DialogButtonStyle(QStyleFactory::create(current->name())));
    }
}
