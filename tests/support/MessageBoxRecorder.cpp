/*
 * A 5 ms timer keeps firing inside a box's own modal event loop, so poll() can see each newly
 * shown modal widget, record it and answer it. m_answered holds the last widget answered, so a box
 * still on the modal stack is not recorded twice. take() hands over the record and empties it.
 */
#include "MessageBoxRecorder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPushButton>

MessageBoxRecorder::MessageBoxRecorder() {
    connect(&m_timer, &QTimer::timeout, this, &MessageBoxRecorder::poll);
    m_timer.start(5);
}

std::vector<MessageBoxRecorder::Box> MessageBoxRecorder::take() {
    std::vector<Box> taken;
    taken.swap(m_boxes);
    return taken;
}

void MessageBoxRecorder::poll() {
    QWidget* modal = QApplication::activeModalWidget();
    // A box that was answered may still be on the modal stack until its loop returns.
    if (!modal || !modal->isVisible() || modal == m_answered) {
        return;
    }
    m_answered = modal;

    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box) {
        // A modal widget that is not a message box is recorded with its class name in the text
        // field, no icon and no buttons.
        m_boxes.push_back({modal->windowTitle(),
                           QString::fromLatin1(modal->metaObject()->className()),
                           QMessageBox::NoIcon,
                           {},
                           {},
                           false});
        // A dialog is rejected so that its exec() returns; any other modal widget is closed.
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
        return;
    }

    Box recorded{box->windowTitle(), box->text(), box->icon(), box->standardButtons(), {}, false};
    for (const QAbstractButton* button : box->buttons()) {
        recorded.buttonTexts << button->text();
        recorded.buttonIcons = recorded.buttonIcons || !button->icon().isNull();
    }
    m_boxes.push_back(recorded);
    // The answer is the OK button, else the default button, else the first button; a box without
    // buttons is rejected.
    QAbstractButton* answer = box->button(QMessageBox::Ok);
    if (!answer) {
        answer = box->defaultButton();
    }
    if (!answer && !box->buttons().isEmpty()) {
        answer = box->buttons().first();
    }
    if (answer) {
        answer->click();
    } else {
        box->reject();
    }
}
