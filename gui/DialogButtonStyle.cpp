#include "DialogButtonStyle.h"

#include <QApplication>

DialogButtonStyle::DialogButtonStyle() = default;

int DialogButtonStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                 QStyleHintReturn* returnData) const {
    if (hint == QStyle::SH_DialogButtonBox_ButtonsHaveIcons) {
        return 0;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void DialogButtonStyle::install() {
    if (qobject_cast<DialogButtonStyle*>(QApplication::style()) == nullptr) {
        // The application takes ownership; the proxy wraps the platform's own style.
        QApplication::setStyle(new DialogButtonStyle);
    }
}
