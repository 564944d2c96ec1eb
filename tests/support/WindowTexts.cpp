#include "WindowTexts.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QWidget>

namespace {

// Han characters and the full-width punctuation that goes with them (，：！。).
bool isChinese(const QString& text) {
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (c.script() == QChar::Script_Han || (code >= 0x3000 && code <= 0x303f) ||
            (code >= 0xff00 && code <= 0xffef)) {
            return true;
        }
    }
    return false;
}

void take(QStringList& found, const QObject* owner, const QString& text) {
    if (isChinese(text)) {
        found << owner->objectName() + QStringLiteral(": ") + text;
    }
}

void takeActions(QStringList& found, const QWidget* widget) {
    for (const QAction* action : widget->actions()) {
        take(found, action, action->text());
        take(found, action, action->toolTip());
    }
}

} // namespace

QStringList chineseTexts(const QWidget* window) {
    QStringList found;
    take(found, window, window->windowTitle());
    takeActions(found, window);
    for (const QWidget* widget : window->findChildren<QWidget*>()) {
        take(found, widget, widget->toolTip());
        takeActions(found, widget);
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            take(found, widget, label->text());
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            take(found, widget, button->text());
        } else if (const auto* group = qobject_cast<const QGroupBox*>(widget)) {
            take(found, widget, group->title());
        } else if (const auto* menu = qobject_cast<const QMenu*>(widget)) {
            take(found, widget, menu->title());
        } else if (const auto* box = qobject_cast<const QComboBox*>(widget)) {
            for (int i = 0; i < box->count(); ++i) {
                take(found, widget, box->itemText(i));
            }
        } else if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
            take(found, widget, edit->text());
        } else if (const auto* memo = qobject_cast<const QPlainTextEdit*>(widget)) {
            take(found, widget, memo->toPlainText());
        }
    }
    return found;
}
