/*
 * A test window that drives the card encoder library directly, one button per call. Opening the
 * port first asks the library where the reader is and opens that port; reading, erasing and
 * writing a guest card each first set the lock version typed in txtVerID, with the other two
 * SetLockVer arguments 0, then call the library with 1 as the last argument. Text comes back in
 * fixed 21-byte buffers prefilled with "F"s, and every outcome ends in a modal message box: the
 * success text, the message for a library code, or a conversion error.
 */
#include "Unit1.h"

#include "gui/FitTexts.h"
#include "ui_Unit1.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QMessageBox>

#include <array>
#include <cstring>
#include <limits>

// The encoder maker's library, linked at load time.
extern "C" {
int32_t QJSDK_GetReaderPort(int32_t* ComPort, int32_t* unused);
int32_t QJSDK_OpenPort(int32_t ComPort);
int32_t QJSDK_ClosePort();
int32_t QJSDK_SetLockVer(int32_t VerID, int32_t HotelId, int32_t CardType);
int32_t QJSDK_WriteGuestCard(const char* LockID, const char* StartDate, int32_t TimeUnit,
                             int32_t TimeLength, int32_t StopFlag, char* CardNo, int32_t One);
int32_t QJSDK_ReadGuestCard(char* LockID, char* StartDate, int32_t* TimeUnit, int32_t* TimeLength,
                            int32_t* StopFlag, char* CardNo, int32_t One);
int32_t QJSDK_ClearGuestCard(int32_t One);
}

namespace {

// Every text buffer handed to the library is this wide.
constexpr std::size_t BufferSize = 21;
using Buffer = std::array<char, BufferSize>;

// The library expects the buffer prefilled with a run of "F" as wide as the value it returns.
Buffer presetBuffer(const char* fill) {
    // Zero-filled first, so with strncpy limited to BufferSize - 1 the last byte is always NUL:
    // "FFFFFFFFFFFF" fills 12 bytes and leaves 9 zeros.
    Buffer buffer{};
    std::strncpy(buffer.data(), fill, BufferSize - 1);
    return buffer;
}

// The library's text: at most the buffer's width, up to the first NUL.
QString bufferText(const Buffer& buffer) {
    // If the buffer holds no NUL, all 21 bytes are taken as text rather than reading past the
    // array.
    const void* nul = std::memchr(buffer.data(), '\0', buffer.size());
    const auto length = nul ? static_cast<const char*>(nul) - buffer.data()
                            : static_cast<std::ptrdiff_t>(buffer.size());
    return QString::fromUtf8(buffer.data(), length);
}

// Codes 20 to 39 have their own message; any other code, including ones below 20, shows the number
// itself. The "TForm1" context puts these in the window's translation context.
QString errorText(int32_t code) {
    switch (code) {
    case 20:
        return QCoreApplication::translate("TForm1", "没有找到读卡机");
    case 21:
        return QCoreApplication::translate("TForm1", "读卡机型号不对");
    case 22:
        return QCoreApplication::translate("TForm1", "没有找到可用的卡片");
    case 23:
        return QCoreApplication::translate("TForm1", "比对卡片密码错误");
    case 24:
        return QCoreApplication::translate("TForm1", "读卡失败");
    case 25:
        return QCoreApplication::translate("TForm1", "写卡失败");
    case 26:
        return QCoreApplication::translate("TForm1", "卡机错误");
    case 27:
        return QCoreApplication::translate("TForm1", "门锁接口授权或卡片数据错误");
    case 28:
        return QCoreApplication::translate("TForm1", "门锁接口授权失败");
    case 29:
        return QCoreApplication::translate("TForm1", "卡片数据错误");
    case 30:
        return QCoreApplication::translate("TForm1", "这张卡不是客人开门卡");
    case 31:
        return QCoreApplication::translate("TForm1", "这张卡是新的用户卡");
    case 32:
        return QCoreApplication::translate("TForm1", "这张卡是已退房的卡");
    case 33:
        return QCoreApplication::translate("TForm1", "这张卡是已注销的卡");
    case 34:
        return QCoreApplication::translate("TForm1", "房号编码格式有错误");
    case 35:
        return QCoreApplication::translate("TForm1", "传入的日期时间格式错误");
    case 36:
        return QCoreApplication::translate("TForm1", "内存空间错误");
    case 37:
        return QCoreApplication::translate("TForm1", "这张卡不是客人卡");
    case 38:
        return QCoreApplication::translate("TForm1", "时间单位错误");
    case 39:
        return QCoreApplication::translate("TForm1", "时间长度错误");
    default:
        return QCoreApplication::translate("TForm1", "不知道的错误,错误代码:%1").arg(code);
    }
}

// A whole number in 32 bits: an optional sign and decimal digits; blanks around it are
// forgiven, anything else is not.
std::optional<int32_t> strToInt(const QString& text) {
    // toLongLong rejects an empty text, inner blanks and any non-digit, and the range test rejects
    // values that fit 64 bits but not 32: " 42 " gives 42, "3000000000" gives none.
    const QString trimmed = text.trimmed();
    bool ok = false;
    const qlonglong value = trimmed.toLongLong(&ok, 10);
    if (!ok || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

// Library text is single-byte and NUL-terminated: the field's text goes as typed.
QByteArray libraryText(const QLineEdit* field) {
    // Trimmed so stray blanks do not reach the library; the bytes live in the returned array,
    // which must outlive the library call.
    return field->text().trimmed().toUtf8();
}

} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::TForm1>()) {
    ui->setupUi(this);
    // A fixed dialog frame with only the system-menu icon: no minimise, maximise or resize.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(651, 391);
    move(229, 151);

    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(ui->Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(ui->Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(ui->Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    connect(ui->Button7, &QPushButton::clicked, this, &TForm1::Button7Click);

    FormCreate();
    fitEnglishTexts(*this);
}

TForm1::~TForm1() = default;

void TForm1::FormCreate() {
    // Two digits each for year, month, day and hour in local time, as the default start date of a
    // card to write.
    ui->txtStartDate->setText(QDateTime::currentDateTime().toString(QStringLiteral("yyMMddhh")));
}

void TForm1::Button1Click() {
    // The library overwrites the preset port with the encoder's; with no encoder it stays 2.
    int32_t comPort = 2;
    int32_t unused = 0;
    // A lookup failure is reported but does not stop the open: the port then tried is whatever
    // comPort holds, 2 when the library left it alone, so two error boxes can follow.
    const int32_t found = QJSDK_GetReaderPort(&comPort, &unused);
    if (found != 0) {
        showErrorCode(found);
    }
    ui->txtComPort->setText(QString::number(comPort));

    const int32_t opened = QJSDK_OpenPort(comPort);
    if (opened == 0) {
        showMessage(tr("端口打开成功！"));
    } else {
        showErrorCode(opened);
    }
}

void TForm1::Button2Click() {
    const int32_t code = QJSDK_ClosePort();
    if (code == 0) {
        showMessage(tr("端口关闭成功！"));
    } else {
        showErrorCode(code);
    }
}

void TForm1::Button4Click() {
    // Each card operation sets the lock version first; a VerID that is not a number shows the
    // conversion error and no library call is made.
    const auto verId = fieldToInt(ui->txtVerID);
    if (!verId) {
        return;
    }
    QJSDK_SetLockVer(*verId, 0, 0);

    // The presets are 12, 8 and 10 "F"s for lock, start date and card number.
    Buffer lockId = presetBuffer("FFFFFFFFFFFF");
    Buffer startDate = presetBuffer("FFFFFFFF");
    Buffer cardNo = presetBuffer("FFFFFFFFFF");
    int32_t timeUnit = 0;
    int32_t timeLength = 0;
    int32_t stopFlag = 0;
    const int32_t code = QJSDK_ReadGuestCard(lockId.data(), startDate.data(), &timeUnit,
                                             &timeLength, &stopFlag, cardNo.data(), 1);
    // On failure no field is changed.
    if (code != 0) {
        showErrorCode(code);
        return;
    }

    const QString lockText = bufferText(lockId);
    const QString startText = bufferText(startDate);
    const QString cardText = bufferText(cardNo);
    ui->txtStopFlag->setText(QString::number(stopFlag));
    ui->txtLockID->setText(lockText);
    ui->txtStartDate->setText(startText);
    ui->txtTimeUnit->setText(QString::number(timeUnit));
    ui->txtTimeLength->setText(QString::number(timeLength));
    ui->txtCardNo->setText(cardText);
    showMessage(
        tr("读卡成功！卡号：%1  开始时间：%2  门锁编码：%3").arg(cardText, startText, lockText));
}

void TForm1::Button5Click() {
    const auto verId = fieldToInt(ui->txtVerID);
    if (!verId) {
        return;
    }
    QJSDK_SetLockVer(*verId, 0, 0);

    const int32_t code = QJSDK_ClearGuestCard(1);
    if (code == 0) {
        showMessage(tr("销卡成功！"));
    } else {
        showErrorCode(code);
    }
}

void TForm1::Button6Click() {
    close();
}

void TForm1::Button7Click() {
    const auto verId = fieldToInt(ui->txtVerID);
    if (!verId) {
        return;
    }
    // The lock version is set before the other fields are checked, so a bad time field still
    // leaves it set in the library.
    QJSDK_SetLockVer(*verId, 0, 0);

    // Converted in this order, so a bad length is the one reported when several are bad.
    const auto timeLength = fieldToInt(ui->txtTimeLength);
    if (!timeLength) {
        return;
    }
    const auto timeUnit = fieldToInt(ui->txtTimeUnit);
    if (!timeUnit) {
        return;
    }
    const auto stopFlag = fieldToInt(ui->txtStopFlag);
    if (!stopFlag) {
        return;
    }
    // Built after the numbers, so these arrays exist only when all three fields are valid.
    const QByteArray lockId = libraryText(ui->txtLockID);
    const QByteArray startDate = libraryText(ui->txtStartDate);

    // No range check here: the demo shows what the library itself says about every value.
    Buffer cardNo = presetBuffer("FFFFFFFFFF");
    const int32_t code = QJSDK_WriteGuestCard(lockId.constData(), startDate.constData(), *timeUnit,
                                              *timeLength, *stopFlag, cardNo.data(), 1);
    if (code != 0) {
        showErrorCode(code);
        return;
    }
    // On success only txtCardNo is updated, from the returned buffer.
    const QString cardText = bufferText(cardNo);
    ui->txtCardNo->setText(cardText);
    showMessage(tr("写卡成功！卡号：%1").arg(cardText));
}

// Shows the untrimmed text in the error and returns nullopt so the caller stops; the field's text
// is not changed.
std::optional<int32_t> TForm1::fieldToInt(const QLineEdit* field) {
    const auto value = strToInt(field->text());
    if (!value) {
        showConversionError(field->text());
    }
    return value;
}

// A modal box without icon, titled with the application name; exec blocks until it is closed.
void TForm1::showMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                    this);
    box.exec();
}

// A critical box with the code's message from errorText.
void TForm1::showErrorCode(int32_t code) {
    QMessageBox::critical(this, QCoreApplication::applicationName(), errorText(code));
}

void TForm1::showConversionError(const QString& text) {
    QMessageBox::critical(this, QCoreApplication::applicationName(),
                          QStringLiteral("'%1' is not a valid integer value").arg(text));
}
