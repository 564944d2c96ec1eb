#pragma once
// Thread-safety: the GUI thread only.

#include <QStringList>

class QWidget;

// The texts a window shows that are still Chinese, each as "objectName: text": its title, and
// those of its labels, buttons, group boxes, list items, menus, actions and text boxes. Empty
// when the whole window speaks another language.
QStringList chineseTexts(const QWidget* window);
