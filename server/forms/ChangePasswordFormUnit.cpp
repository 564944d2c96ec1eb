/*
 * Lets the operator set a new administrator password in a modal dialog. OK compares the two
 * trimmed entries, stores a hash in the system options and saves them to the file, and reports a
 * mismatch, success or a save error by message box.
 */
#include "ChangePasswordFormUnit.h"

#include "ui_ChangePasswordFormUnit.h"

#include "ApplicationMessages.h"
#include "Pictures.h"
#include "SysOptionUnit.h"
#include "gui/FitTexts.h"
#include "platform/DateTime.h"
#include "platform/PasswordHash.h"

#include <exception>

TChangePasswordForm::TChangePasswordForm(QWidget* owner)
    : QDialog(owner), ui(std::make_unique<Ui::TChangePasswordForm>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(size());
    ui->Image1->setPixmap(drawPicture(Picture::Keys, 48));
    connect(ui->btnOK, &QPushButton::clicked, this, &TChangePasswordForm::btnOKClick);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    fitEnglishTexts(*this);
}

TChangePasswordForm::~TChangePasswordForm() = default;

void TChangePasswordForm::btnOKClick() {
    const std::string password = trim(ui->edtPswd->text().toStdString());
    const std::string confirmed = trim(ui->edtConfirmPswd->text().toStdString());
    // Compared after trimming, so entries that differ only in leading or trailing spaces count as
    // equal; on a mismatch the dialog stays open for another try.
    if (password != confirmed) {
        showNotice(this, tr("您两次输入的密码不一致，请重新输入！"), QMessageBox::Critical);
        return;
    }
    // Without loaded settings OK does nothing and the dialog stays open.
    if (!SysOption) {
        return;
    }
    try {
        // In force in memory from here on, even when the file refuses it below.
        SysOption->Password = hashPassword(password);
        SysOption->Save();
    } catch (const std::exception& error) {
        showErrorBox(QString::fromStdString(error.what()));
        return;
    }
    // The dialog closes as Accepted only after the save succeeded.
    showNotice(this, tr("管理员密码更改成功！"), QMessageBox::Information);
    accept();
}

void ChangePassword(QWidget* owner) {
    TChangePasswordForm form(owner);
    form.exec();
}
