#pragma once
// Thread-safety: the GUI thread only.

#include <QMessageBox>
#include <QString>

class QWidget;

// The message boxes of the server's windows. Each one is modal. Without a display nobody sees a
// box, so what it says is also written to standard error, where a service's journal keeps it.

// The application's standard error box: the error's own text, titled with the application
// title, error icon, one OK button. Used for errors that a window's handler does not catch.
void showErrorBox(const QString& text);

// An operator message with the caption "提示": information icon for success, error icon for a
// refused entry.
void showNotice(QWidget* parent, const QString& text, QMessageBox::Icon icon);

// From the moment the server is told to stop from outside (a signal), nobody is there to answer
// a box: boxes are then only written to standard error.
void setMessageBoxesShown(bool shown);
