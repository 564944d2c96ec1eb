/*
 * Asks for the administrator password in a modal dialog and tells the caller whether the trimmed
 * entry matched the stored password by matchPassword. A wrong entry shows a message and keeps the
 * dialog open for another try.
 */
#include "CheckPasswordFormUnit.h"

#include "ui_CheckPasswordFormUnit.h"

#include "ApplicationMessages.h"
#include "Pictures.h"
#include "SysOptionUnit.h"
#include "gui/FitTexts.h"
#include "platform/DateTime.h"
#include "platform/PasswordHash.h"

TCheckPasswordForm::TCheckPasswordForm(QWidget* owner)
    : QDialog(owner), ui(std::make_unique<Ui::TCheckPasswordForm>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(size());
    ui->Image1->setPixmap(drawPicture(Picture::Keys, 32));
    connect(ui->btnOK, &QPushButton::clicked, this, &TCheckPasswordForm::btnOKClick);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    fitEnglishTexts(*this);
}

TCheckPasswordForm::~TCheckPasswordForm() = default;

void TCheckPasswordForm::btnOKClick() {
    const std::string typed = trim(ui->edtPswd->text().toStdString());
    // Without loaded settings the default password stands, as for a file without the key.
    const std::string stored = SysOption ? SysOption->Password : std::string("mirtex");
    if (matchPassword(typed, stored)) {
        accept();
        return;
    }
    showNotice(this, tr("密码错误 ！"), QMessageBox::Critical);
    // Marks the result Rejected so that closing the dialog now, without a right entry, makes
    // CheckPassword give false; focus returns to the field for retyping.
    setResult(QDialog::Rejected);
    ui->edtPswd->setFocus();
}

bool CheckPassword(QWidget* owner) {
    TCheckPasswordForm form(owner);
    // exec returns only once the dialog has closed.
    return form.exec() == QDialog::Accepted;
}
