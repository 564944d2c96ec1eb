#include "OptionFormUnit.h"

#include "ui_OptionFormUnit.h"

#include "ApplicationMessages.h"
#include "OptionUnit.h"
#include "gui/FitTexts.h"

#include <exception>

namespace {

// The names the two lists store in Option.ini and the encoder driver reads; the lists show them
// in the interface's language.
const char* const VerIDNames[] = {QT_TRANSLATE_NOOP("TOptionForm", "P3版"),
                                  QT_TRANSLATE_NOOP("TOptionForm", "PA版"),
                                  QT_TRANSLATE_NOOP("TOptionForm", "P9版")};
const char* const CardTypeNames[] = {QT_TRANSLATE_NOOP("TOptionForm", "57卡"),
                                     QT_TRANSLATE_NOOP("TOptionForm", "EM卡")};

template <size_t N> void fillList(QComboBox* box, const char* const (&names)[N]) {
    for (const char* name : names) {
        box->addItem(TOptionForm::tr(name), QString::fromUtf8(name));
    }
}

// Selects the item whose stored name (for the plain port list: whose text) equals the text
// without regard to letter case; with none, nothing is selected and the box is empty.
void selectText(QComboBox* box, const std::string& text) {
    const int index =
        box->findData(QString::fromStdString(text), Qt::UserRole, Qt::MatchFixedString);
    box->setCurrentIndex(index);
    if (index < 0 && box->isEditable()) {
        box->setEditText(QString());
    }
}

// What the box stores: the stored name of the item it shows, or the text as typed.
std::string storedText(const QComboBox* box) {
    const QString shown = box->currentText();
    const int index = box->findText(shown, Qt::MatchExactly);
    return (index >= 0 ? box->itemData(index).toString() : shown).toStdString();
}

} // namespace

TOptionForm::TOptionForm(QWidget* parent) : QDialog(parent), ui(new Ui::TOptionForm) {
    ui->setupUi(this);
    for (int i = 0; i < ui->PortNameCmb->count(); ++i) {
        ui->PortNameCmb->setItemData(i, ui->PortNameCmb->itemText(i));
    }
    fillList(ui->cbbVerIDName, VerIDNames);
    fillList(ui->cbbCardTypeName, CardTypeNames);
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(size());
    connect(ui->OKBtn, &QPushButton::clicked, this, &TOptionForm::OKBtnClick);
    connect(ui->CancelBtn, &QPushButton::clicked, this, &TOptionForm::CancelBtnClick);
    FormCreate();
    fitEnglishTexts(*this);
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
    Option->SetPortName(storedText(ui->PortNameCmb));
    Option->SetVerIDName(storedText(ui->cbbVerIDName));
    Option->SetCardTypeName(storedText(ui->cbbCardTypeName));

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
    showNotice(this, tr("请重新启动程序,以启用设置的参数！"), QMessageBox::Information);
    accept();
}

void TOptionForm::CancelBtnClick() {
    reject();
}
