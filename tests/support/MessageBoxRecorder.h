#pragma once
// Thread-safety: the GUI thread only (it answers boxes from inside their modal loops).

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <vector>

// Answers every modal message box that opens while it lives, so that a GUI test can press a
// button whose handler shows boxes and then check what was shown. Each box is recorded (title,
// text, icon, buttons with their captions) and closed with its OK button, or its default button
// when it has no OK. A modal window that is not a message box is recorded with its class name as
// the text and rejected, so that a test fails instead of hanging.
class MessageBoxRecorder : public QObject {
    Q_OBJECT

public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        // The buttons' captions in their order, and whether any of them shows an icon.
        QStringList buttonTexts;
        bool buttonIcons = false;
    };

    MessageBoxRecorder();

    const std::vector<Box>& boxes() const { return m_boxes; }
    // The boxes recorded so far; the record starts empty again.
    std::vector<Box> take();

private:
    void poll();

    QTimer m_timer;
    QPointer<QWidget> m_answered;
    std::vector<Box> m_boxes;
};
