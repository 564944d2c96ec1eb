#include "OptionFormUnit.h"

#include "ui_OptionFormUnit.h"

#include "OptionUnit.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>

namespace {

// The application's standard error box: the error's own text under the application's title.
void showError(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, QApplication::applicationName(), text);
}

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
        showError(this, QStringLiteral("'%1' is not a valid integer value").arg(authCodeText));
        accept();
        return;
    }
    Option->SetAuthCode(authCode);

    try {
        Option->Save();
    } catch (const std::exception& error) {
        showError(this, QString::fromStdString(error.what()));
        accept();
        return;
    }
    QMessageBox::information(this, QStringLiteral("提示"),
                             QStringLiteral("请重新启动程序,以启用设置的参数！"));
    accept();
}

void TOptionForm::CancelBtnClick() {
    reject();
}
