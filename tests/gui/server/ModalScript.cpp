#include "ModalScript.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

ModalScript::ModalScript() {
    QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
    m_timer.start(5);
}

ModalScript& ModalScript::fill(std::vector<std::pair<QString, QString>> fields, QString button) {
    return then([fields = std::move(fields), button = std::move(button)](QDialog* dialog) {
        for (const auto& [name, text] : fields) {
            if (auto* edit = dialog->findChild<QLineEdit*>(name)) {
                edit->setText(text);
            }
        }
        if (auto* push = dialog->findChild<QPushButton*>(button)) {
            push->click();
        }
    });
}

ModalScript& ModalScript::answerBox() {
    return then([this](QDialog* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        if (!box) {
            m_rejected.push_back(QString::fromLatin1(dialog->metaObject()->className()));
            dialog->reject();
            return;
        }
        m_boxes.push_back({box->windowTitle(), box->text(), box->icon()});
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            ok->click();
        } else {
            box->reject();
        }
    });
}

ModalScript& ModalScript::reject() {
    return then([this](QDialog* dialog) {
        m_rejected.push_back(QString::fromLatin1(dialog->metaObject()->className()));
        dialog->reject();
    });
}

void ModalScript::poll() {
    // The main window runs its own modal loop; only dialogs are answered.
    auto* top = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!top) {
        m_lastTop = nullptr;
        m_candidate = nullptr;
        return;
    }
    if (!top->isVisible() || top == m_lastTop) {
        return;
    }
    // A box that was just answered leaves the modal stack before its loop has returned; the
    // dialog under it gets its turn only when it is still on top one tick later, that is once
    // the box's handler has gone on.
    if (top != m_candidate) {
        m_candidate = top;
        return;
    }
    // The same dialog coming back to the top after a box over it counts as a new turn.
    m_lastTop = top;
    m_candidate = nullptr;
    if (m_steps.empty()) {
        m_rejected.push_back(QString::fromLatin1(top->metaObject()->className()));
        top->reject();
        return;
    }
    // Run from a timer of its own: a step that opens a nested loop (a button whose handler shows
    // a box) must leave this poll timer free to fire in that loop.
    QTimer::singleShot(0, top, [step = std::move(m_steps.front()), dialog = QPointer(top)] {
        if (dialog) {
            step(dialog);
        }
    });
    m_steps.pop_front();
}
