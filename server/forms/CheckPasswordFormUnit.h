#pragma once
// Thread-safety: the GUI thread only.

#include <QDialog>

#include <memory>

namespace Ui {
class TCheckPasswordForm;
}

// Asks for the administrator password. OK closes the dialog only for the right password; a
// wrong one is refused with a message and may be tried again, without limit.
class TCheckPasswordForm : public QDialog {
    Q_OBJECT

public:
    explicit TCheckPasswordForm(QWidget* owner);
    ~TCheckPasswordForm() override;

private:
    void btnOKClick();

    std::unique_ptr<Ui::TCheckPasswordForm> ui;
};

// Shows the dialog modally over its owner; true exactly when the right password was given.
// Cancel, Esc and the close box give false.
bool CheckPassword(QWidget* owner);
