#include "SetBaseItemsUnit.h"

#include "ui_SetBaseItemsUnit.h"

#include "BaseItemsOptionUnit.h"
#include "gui/FitTexts.h"

#include <QMessageBox>

#include <exception>
#include <limits>
#include <optional>

namespace {

// A whole number in 32 bits: an optional sign and decimal digits; blanks around it are
// forgiven, anything else is not.
std::optional<int32_t> strToInt(const QString& text) {
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok, 10);
    if (!ok || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

// A switch box changes its switch only for exactly "1" or "0"; anything else (empty, "2",
// "1 ") leaves it as it was, so a slip of the hand never turns a feature off.
void takeSwitch(const QString& text, bool& value) {
    if (text == QLatin1String("1")) {
        value = true;
    } else if (text == QLatin1String("0")) {
        value = false;
    }
}

QString switchText(bool value) {
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

TBaseItemsFrm::TBaseItemsFrm(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TBaseItemsFrm>()) {
    ui->setupUi(this);
    connect(ui->btnOK, &QPushButton::clicked, this, &TBaseItemsFrm::btnOKClick);
    connect(ui->btnCancel, &QPushButton::clicked, this, &TBaseItemsFrm::btnCancelClick);
    FormCreate();
    fitEnglishTexts(*this);
}

TBaseItemsFrm::~TBaseItemsFrm() = default;

void TBaseItemsFrm::FormCreate() {
    // From memory, not from the file: values confirmed earlier in this run show again.
    ui->edtDelayMinutes->setText(QString::number(BaseItemsOption->DelayMinutes));
    ui->edtDelayMinutes2->setText(QString::number(BaseItemsOption->DelayMinutes2));
    ui->edtUseNativeDoorlockDb->setText(switchText(BaseItemsOption->UseNativeDoorlockDb));
    ui->edtSaveDoorlockRecord->setText(switchText(BaseItemsOption->SaveDoorlockRecord));
}

void TBaseItemsFrm::btnOKClick() {
    // Taken over one at a time: a bad second number leaves the first one taken, and stops
    // everything after it, the save included.
    const QLineEdit* numberBoxes[] = {ui->edtDelayMinutes, ui->edtDelayMinutes2};
    int32_t* numbers[] = {&BaseItemsOption->DelayMinutes, &BaseItemsOption->DelayMinutes2};
    for (int i = 0; i < 2; ++i) {
        const auto value = strToInt(numberBoxes[i]->text());
        if (!value) {
            showError(
                QStringLiteral("'%1' is not a valid integer value").arg(numberBoxes[i]->text()));
            return;
        }
        *numbers[i] = *value;
    }
    takeSwitch(ui->edtUseNativeDoorlockDb->text(), BaseItemsOption->UseNativeDoorlockDb);
    takeSwitch(ui->edtSaveDoorlockRecord->text(), BaseItemsOption->SaveDoorlockRecord);

    try {
        BaseItemsOption->Save();
    } catch (const std::exception& error) {
        // A refused write names the file; the dialog stays open so the operator can cancel.
        showError(QString::fromStdString(error.what()));
        return;
    }

    QMessageBox::information(this, tr("提示"), tr("请重新启动程序,以启用设置的参数！"));
    accept();
}

void TBaseItemsFrm::btnCancelClick() {
    reject();
}

void TBaseItemsFrm::showError(const QString& text) {
    QMessageBox::critical(this, QCoreApplication::applicationName(), text);
}
