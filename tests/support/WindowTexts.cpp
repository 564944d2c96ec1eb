/*
 * Inspects a Qt window's widgets for user-visible text problems. chineseTexts walks the window and
 * all its descendants, collecting title, tooltip, action and widget-kind-specific texts that
 * contain Han or full-width characters, each tagged with the owner's object name. clippedTexts
 * measures the text of each visible label and button against the room the widget or style gives it
 * and reports every text that does not fit, with both sizes.
 */
#include "WindowTexts.h"

#include <algorithm>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

namespace {

// Han characters and the full-width punctuation that goes with them (，：！。).
bool isChinese(const QString& text) {
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        // Ranges U+3000–U+303F (CJK symbols and punctuation) and U+FF00–U+FFEF (half- and
        // full-width forms) are checked besides the Han script; one such character is enough.
        if (c.script() == QChar::Script_Han || (code >= 0x3000 && code <= 0x303f) ||
            (code >= 0xff00 && code <= 0xffef)) {
            return true;
        }
    }
    return false;
}

void take(QStringList& found, const QObject* owner, const QString& text) {
    if (isChinese(text)) {
        // Prefixed with the object name, so an unnamed object gives ": text".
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
    // findChildren searches recursively, so nested widgets are covered; the else-if chain reads
    // only the first matching kind's main text.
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

QStringList clippedTexts(const QWidget* window) {
    QStringList clipped;
    for (const QWidget* widget : window->findChildren<const QWidget*>()) {
        if (!widget->isVisibleTo(window)) {
            continue;
        }
        QString text;
        QRect room;
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            // Wrapped labels are skipped since their text can take several lines.
            if (label->wordWrap()) {
                continue;
            }
            text = label->text();
            // Negative indent is treated as 0; indent plus margin is removed on both sides, margin
            // alone at top and bottom.
            const int inset = label->margin() + std::max(label->indent(), 0);
            room = label->contentsRect().adjusted(inset, label->margin(), -inset, -label->margin());
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            text = button->text();
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = text;
            // Check boxes and radio buttons derive from QAbstractButton, so they are told apart
            // here to ask the style for the right contents area.
            const QStyle::SubElement contents =
                qobject_cast<const QCheckBox*>(button) != nullptr ? QStyle::SE_CheckBoxContents
                : qobject_cast<const QRadioButton*>(button) != nullptr
                    ? QStyle::SE_RadioButtonContents
                    : QStyle::SE_PushButtonContents;
            room = button->style()->subElementRect(contents, &option, button);
        } else {
            continue;
        }
        if (text.isEmpty()) {
            continue;
        }
        // TextShowMnemonic leaves out the "&" of a shortcut, so "&Save" is measured as "Save".
        const QSize needs = widget->fontMetrics().size(Qt::TextShowMnemonic, text);
        // Either dimension too small counts. Example: room 80x20 and needs 95x16 gives "name: text
        // (room 80x20, needs 95x16)".
        if (room.width() < needs.width() || room.height() < needs.height()) {
            clipped << QStringLiteral("%1: %2 (room %3x%4, needs %5x%6)")
                           .arg(widget->objectName(), text)
                           .arg(room.width())
                           .arg(room.height())
                           .arg(needs.width())
                           .arg(needs.height());
        }
    }
    return clipped;
}
