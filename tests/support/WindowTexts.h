#pragma once
// Thread-safety: the GUI thread only.

#include <QStringList>

class QWidget;

// The texts a window shows that are still Chinese, each as "objectName: text": its title, and
// those of its labels, buttons, group boxes, list items, menus, actions and text boxes. Empty
// when the whole window speaks another language.
QStringList chineseTexts(const QWidget* window);

// The texts of a window's labels, check boxes, radio buttons and push buttons that do not fit
// the room their widget gives them (too narrow, or too low for the letters' ascent and descent),
// each as "objectName: text (room WxH, needs WxH)". Empty when every text is shown whole.
QStringList clippedTexts(const QWidget* window);
