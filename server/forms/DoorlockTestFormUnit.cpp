#include "DoorlockTestFormUnit.h"

#include "ui_DoorlockTestFormUnit.h"

#include "ApplicationMessages.h"
#include "BaseDoorlockUnit.h"
#include "DoorlockMessageHandlerUnit.h"
#include "DoorlockRecordManagerUnit.h"
#include "KeyJournal.h"
#include "SysOptionUnit.h"
#include "gui/FitTexts.h"

#include <QCoreApplication>

#include <string>

namespace {

const char* const TimeFormat = "yyyy-mm-dd hh:nn:ss";

// While the key journal cannot be written the dialog makes, reads and erases no card, as the
// listeners do not.
bool journalReady() {
    if (KeyJournalReady()) {
        return true;
    }
    showErrorBox(QCoreApplication::translate("TDoorlockTestForm", "卡片日志无法写入，未操作"));
    return false;
}

// The dialog's entry: asked for at the server's own screen, on its own encoder. The code and
// text are the driver's, the only answer the dialog has.
void journal(KeyJournalEntry& entry, bool ok, const char* success) {
    entry.Channel = "dialog";
    entry.Who = "console";
    entry.Encoder = "local";
    entry.Outcome = ok ? "ok" : "failed";
    const int32_t code = Doorlock != nullptr ? Doorlock->LastResultCode() : -1;
    entry.Code = std::to_string(ok ? 0 : code);
    entry.Message = ok ? std::string(success)
                       : (Doorlock != nullptr ? Doorlock->LastErrorText() : std::string());
    KeyJournalRecord(entry);
}

} // namespace

TDoorlockTestForm::TDoorlockTestForm(QWidget* parent)
    : QDialog(parent), ui(new Ui::TDoorlockTestForm) {
    ui->setupUi(this);
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(size());
    // Where the form's font is missing, the fallback's wide digits would push the end of a
    // date-time out of its box; a CJK font comes next, whose Latin letters are narrower.
    QFont narrowFallback = font();
    narrowFallback.setFamilies({narrowFallback.family(), QStringLiteral("Noto Sans CJK SC")});
    setFont(narrowFallback);
    // Labels take the size of their text, wherever the font falls back.
    for (QLabel* label : {ui->Label1, ui->Label2, ui->Label3, ui->Label4, ui->Label7, ui->Label8}) {
        label->adjustSize();
    }
    connect(ui->OpenPortBtn, &QPushButton::clicked, this, &TDoorlockTestForm::OpenPortBtnClick);
    connect(ui->ClosePortBtn, &QPushButton::clicked, this, &TDoorlockTestForm::ClosePortBtnClick);
    connect(ui->beepBtn, &QPushButton::clicked, this, &TDoorlockTestForm::beepBtnClick);
    connect(ui->WriteCardBtn, &QPushButton::clicked, this, &TDoorlockTestForm::WriteCardBtnClick);
    connect(ui->ReadCardBtn, &QPushButton::clicked, this, &TDoorlockTestForm::ReadCardBtnClick);
    connect(ui->EraseCardBtn, &QPushButton::clicked, this, &TDoorlockTestForm::EraseCardBtnClick);
    FormCreate();
    fitEnglishTexts(*this);
}

TDoorlockTestForm::~TDoorlockTestForm() = default;

void TDoorlockTestForm::Execute() {
    TDoorlockTestForm form;
    form.exec();
}

void TDoorlockTestForm::FormCreate() {
    const TDateTime current = now();
    ui->CheckInDateTimeTxt->setText(
        QString::fromStdString(formatDateTime(TimeFormat, current - 1.0 / 24)));
    ui->CheckOutDateTimeTxt->setText(
        QString::fromStdString(formatDateTime(TimeFormat, current + 2)));
}

void TDoorlockTestForm::OpenPortBtnClick() {
    if (Doorlock != nullptr) {
        Doorlock->OpenPort();
    }
}

void TDoorlockTestForm::ClosePortBtnClick() {
    if (Doorlock != nullptr) {
        Doorlock->ClosePort();
    }
}

void TDoorlockTestForm::beepBtnClick() {
    if (Doorlock != nullptr) {
        Doorlock->Beep();
    }
}

bool TDoorlockTestForm::fieldToDateTime(const QLineEdit* field, TDateTime& value) {
    if (tryParseDateTime(field->text().toStdString(), value)) {
        return true;
    }
    showErrorBox(QStringLiteral("'%1' is not a valid date and time").arg(field->text()));
    return false;
}

void TDoorlockTestForm::WriteCardBtnClick() {
    const std::string BuildingCode = ui->RoomBuildingCodeTxt->text().toStdString();
    const std::string FloorCode = ui->RoomFloorCodeTxt->text().toStdString();
    const std::string RoomCode = ui->RoomNoTxt->text().toStdString();
    // The key of the local records; the encoder itself gets the room code alone.
    const std::string RoomNo = BuildingCode + FloorCode + RoomCode;

    TDateTime CheckInTime = 0;
    TDateTime CheckOutTime = 0;
    if (!fieldToDateTime(ui->CheckInDateTimeTxt, CheckInTime) ||
        !fieldToDateTime(ui->CheckOutDateTimeTxt, CheckOutTime)) {
        return;
    }
    const bool IsCopy = ui->IsCopyCheckBox->isChecked();
    const std::string GuestName = "Test";
    if (!journalReady()) {
        return;
    }

    const bool useNativeDb = SysOption != nullptr && SysOption->UseNativeDoorlockDb;
    const bool saveRecord = SysOption != nullptr && SysOption->SaveDoorlockRecord;
    const int delayMinutes = SysOption != nullptr ? SysOption->DelayMinutes : 0;
    TDoorlockRecordManager* records = DoorlockRecordManager;

    // Unlike a PMS request, the entered times are not moved by the delay settings.
    TDateTime Begin = CheckInTime;
    if (useNativeDb) {
        if (IsCopy) {
            // An extra card starts when the stay's first card started.
            Begin = records != nullptr ? records->GetLastCheckInTime(RoomNo) : 0;
            if (Begin == 0) {
                Begin = incMinute(now(), -int64_t{delayMinutes});
                if (records != nullptr) {
                    records->InsertRoom(RoomNo, Begin);
                }
            }
        } else {
            Begin = incMinute(now(), -int64_t{delayMinutes});
        }
    }

    int64_t CardNo = 0;
    const bool written =
        Doorlock != nullptr &&
        Doorlock->WriteCard("", BuildingCode, FloorCode, RoomCode, GuestName, Begin, Begin,
                            CheckOutTime, CheckOutTime, IsCopy, CardNo);
    if (written && useNativeDb && !IsCopy && records != nullptr) {
        records->UpdateLastCheckInTime(RoomNo, Begin);
    }
    // A failed write is recorded too, with whatever card number the driver left.
    if (saveRecord && records != nullptr) {
        records->InsertIssueCardRecord("", std::to_string(CardNo), RoomNo, 1, Begin, CheckInTime,
                                       CheckOutTime, IsCopy, GuestName, now());
    }
    KeyJournalEntry entry;
    entry.Operation = IsCopy ? "duplicate" : "issue";
    entry.Room = RoomNo;
    entry.CardNo = KeyJournalCardNo(CardNo);
    entry.CheckIn = Begin;
    entry.CheckOut = CardStayEnd(Begin, CheckOutTime); // the stay the card holds
    entry.LockCode = RoomCode;
    journal(entry, written, "发卡成功");
}

void TDoorlockTestForm::ReadCardBtnClick() {
    if (!journalReady()) {
        return;
    }
    int64_t CardNo = 0;
    KeyJournalEntry entry;
    entry.Operation = "read";
    bool read = false;
    if (TheKeyJournal != nullptr && Doorlock != nullptr) {
        // With the journal kept, the same read gives the card's lock code and start too.
        TGuestCardContent card;
        read = Doorlock->ReadGuestCard(card);
        if (read) {
            CardNo = card.CardNo;
            JournalCardContent(card, entry);
        }
    } else {
        read = Doorlock != nullptr && Doorlock->ReadCard(CardNo);
    }
    if (!read) {
        CardNo = 0;
    }
    entry.CardNo = KeyJournalCardNo(CardNo);
    journal(entry, read, "读卡成功");
    ui->CardNoTxt->setText(QString::number(CardNo));
}

void TDoorlockTestForm::EraseCardBtnClick() {
    if (!journalReady()) {
        return;
    }
    KeyJournalEntry entry;
    entry.Operation = "erase";
    JournalCardBeforeErase(Doorlock, entry);
    const bool erased = Doorlock != nullptr && Doorlock->EraseCard();
    journal(entry, erased, "注销卡成功");
}
