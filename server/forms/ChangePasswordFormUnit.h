#pragma once
// Thread-safety: the GUI thread only.

#include <QDialog>

#include <memory>

namespace Ui {
class TChangePasswordForm;
}

// Sets a new administrator password: typed twice, stored hashed in Option.ini at once.
class TChangePasswordForm : public QDialog {
    Q_OBJECT

public:
    explicit TChangePasswordForm(QWidget* owner);
    ~TChangePasswordForm() override;

private:
    void btnOKClick();

    std::unique_ptr<Ui::TChangePasswordForm> ui;
};

// Shows the dialog modally over its owner.
void ChangePassword(QWidget* owner);
