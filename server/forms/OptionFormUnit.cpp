#include "OptionFormUnit.h"

#include "ui_OptionFormUnit.h"

#include "ApplicationMessages.h"
#include "OptionUnit.h"

#include <exception>

namespace {

// Selects the item that equals the text without regard to letter case; with none, nothing is
// selected and the box is empty.
void selectText(QComboBox* box, const std::string& text) {
    const int index = box->findText(QString::fromStdString(text), Qt::MatchFixedString);
    box->setCurrentIndex(index);
    if (index < 0 && box->isEditable()) {
        box->setEditText(QString());
    }
}

} // namespace

TOptionForm::TOptionForm(QWidget* parent) : QDialog(parent), ui(new Ui::TOptionForm) {
    ui->setupUi(this);
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(size());
    connect(ui->OKBtn, &QPushButton::clicked, this, &TOptionForm::OKBtnClick);
    connect(ui->CancelBtn, &QPushButton::clicked, this, &TOptionForm::CancelBtnClick);
    FormCreate();
}

TOptionForm::~TOptionForm() = default;

void TOptionForm::Execute() {
    TOptionForm form;
    form.exec();
}

void TOptionForm::FormCreate() {
    if (Option == nullptr) {
        return;
    }
    selectText(ui->PortNameCmb, Option->PortName());
    selectText(ui->cbbVerIDName, Option->VerIDName());
    selectText(ui->cbbCardTypeName, Option->CardTypeName());
    ui->edtAuthCode->setText(QString::number(Option->AuthCode()));
}

void TOptionForm::OKBtnClick() {
    if (Option == nullptr) {
        accept();
        return;
    }
    // The first three take effect at once, even when the hotel identifier below is refused:
    // the encoder driver reads them at its next card operation.
    Option->SetPortName(ui->PortNameCmb->currentText().toStdString());
    Option->SetVerIDName(ui->cbbVerIDName->currentText().toStdString());
    Option->SetCardTypeName(ui->cbbCardTypeName->currentText().toStdString());

    const QString authCodeText = ui->edtAuthCode->text();
    bool isNumber = false;
    const int authCode = authCodeText.toInt(&isNumber, 10);
    if (!isNumber) {
        showErrorBox(QStringLiteral("'%1' is not a valid integer value").arg(authCodeText));
        accept();
        return;
    }
    Option->SetAuthCode(authCode);

    try {
        Option->Save();
    } catch (const std::exception& error) {
        showErrorBox(QString::fromStdString(error.what()));
        accept();
        return;
    }
    showNotice(this, QStringLiteral("请重新启动程序,以启用设置的参数！"), QMessageBox::Information);
    accept();
}

void TOptionForm::CancelBtnClick() {
    reject();
}
