#pragma once
// Thread-safety: the GUI thread only (it answers dialogs from inside their modal loops).

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <utility>
#include <vector>

class QDialog;

// Answers the modal dialogs (message boxes included) that open while it lives, one queued step
// per dialog in the order they come to the top, so that a test can walk through a password
// prompt, its error box and the next try. A dialog that comes with no step left is recorded by
// its class name and rejected, so that a test fails instead of hanging.
class ModalScript {
public:
    using Step = std::function<void(QDialog*)>;

    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };

    ModalScript();

    ModalScript& then(Step step) {
        m_steps.push_back(std::move(step));
        return *this;
    }
    bool finished() const { return m_steps.empty(); }

    // Types into the named line edits, then presses the named button.
    ModalScript& fill(std::vector<std::pair<QString, QString>> fields,
                      QString button = QStringLiteral("btnOK"));
    // Expects a message box: records it and presses its OK button.
    ModalScript& answerBox();
    // Records the dialog's class name and rejects it (Esc).
    ModalScript& reject();

    const std::vector<Box>& boxes() const { return m_boxes; }
    // Class names of the dialogs that reject() took or that came with no step left.
    const std::vector<QString>& rejected() const { return m_rejected; }

private:
    void poll();

    QTimer m_timer;
    QPointer<QDialog> m_lastTop;
    QPointer<QDialog> m_candidate;
    std::deque<Step> m_steps;
    std::vector<Box> m_boxes;
    std::vector<QString> m_rejected;
};
