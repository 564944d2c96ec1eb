#include "QJR7DoorlockUnit.h"

#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "QJLOCKSDK_R7Dll.h"
#include "platform/ComApartment.h"
#include "platform/Gbk.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {

// Every buffer the library fills holds 21 bytes.
constexpr size_t BufferSize = 21;

// Per thread: each caller asks about its own last operation, whatever other threads do.
thread_local int32_t lastResultCode = -1;
thread_local std::string lastErrorText;

// Remembers the failure's text for LastErrorText, and logs it as the driver always has.
void logFailure(const std::string& prefix, const std::string& text) {
    lastErrorText = text;
    WriteLog(prefix + text);
}

std::mutex showOptionMutex;
std::function<void()> showOptionHandler;

// A 21-byte buffer preset with a run of "F" as wide as the value the library writes back.
struct LibraryBuffer {
    explicit LibraryBuffer(size_t width) { std::memset(bytes, 'F', width); }
    char bytes[BufferSize] = {};

    // The library's text (code page 936) as UTF-8: at most 21 characters, up to the first NUL.
    std::string text() const { return gbkToUtf8(std::string(bytes, strnlen(bytes, BufferSize))); }
};

int32_t lockVersionIndex() {
    return Option != nullptr ? Option->LockVersionIndex() : 0;
}

// A "$"-prefixed hexadecimal text as a signed 64-bit number: digits of either case, as many as
// fit in 64 bits, the top bit giving a negative number.
int64_t hexToInt64(const std::string& text) {
    const auto invalid = [&text] {
        return std::runtime_error("'" + text + "' is not a valid integer value");
    };
    if (text.size() < 2 || text[0] != '$') {
        throw invalid();
    }
    uint64_t value = 0;
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        uint64_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint64_t>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint64_t>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint64_t>(c - 'a' + 10);
        } else {
            throw invalid();
        }
        if (value > (std::numeric_limits<uint64_t>::max() >> 4)) {
            throw invalid();
        }
        value = (value << 4) | digit;
    }
    return static_cast<int64_t>(value);
}

} // namespace

void SetShowOptionHandler(std::function<void()> handler) {
    std::lock_guard lock(showOptionMutex);
    showOptionHandler = std::move(handler);
}

std::string TQJR7Doorlock::ErrorText(int32_t code) {
    switch (code) {
    case 20:
        return "没有找到读卡机";
    case 21:
        return "读卡机型号不对";
    case 22:
        return "没有找到可用的卡片";
    case 23:
        return "比对卡片密码错误";
    case 24:
        return "读卡失败";
    case 25:
        return "写卡失败";
    case 26:
        return "读发卡机数据失败";
    case 27:
        return "门锁接口授权或卡片数据错误";
    case 28:
        return "门锁接口授权失败";
    case 29:
        return "卡片数据错误";
    case 30:
        return "这张卡不是客人开门卡";
    case 31:
        return "这张卡是新的用户卡";
    case 32:
        return "这张卡是已退房的卡";
    case 33:
        return "这张卡是已注销的卡";
    case 34:
        return "房号编码格式有错误";
    case 35:
        return "传入的日期时间格式错误";
    case 36:
        return "内存空间错误";
    case 37:
        return "这张卡不是客人卡";
    case 38:
        return "时间单位错误";
    case 39:
        return "时间长度错误";
    default:
        return "不知道的错误,错误代码:" + std::to_string(code);
    }
}

void TQJR7Doorlock::ShowOption() {
    std::function<void()> handler;
    {
        std::lock_guard lock(showOptionMutex);
        handler = showOptionHandler;
    }
    // The dialog is modal: the driver's lock is not held, so card operations go on meanwhile.
    if (handler) {
        handler();
    }
}

bool TQJR7Doorlock::OpenPort() {
    std::lock_guard lock(m_mutex);
    int32_t port = 2;
    int32_t reserved = 0;
    int32_t code = QJSDK_GetReaderPort(&port, &reserved);
    if (code != 0) {
        m_state.Set(false);
        WriteLog("获取端口失败：" + ErrorText(code));
        return false;
    }
    code = QJSDK_OpenPort(port);
    m_state.Set(code == 0);
    if (code == 0) {
        WriteLog("端口打开成功！");
        return true;
    }
    WriteLog("端口打开失败：" + ErrorText(code));
    return false;
}

void TQJR7Doorlock::Beep() {}

bool TQJR7Doorlock::ClosePort() {
    std::lock_guard lock(m_mutex);
    const int32_t code = QJSDK_ClosePort();
    m_state.Set(false);
    if (code == 0) {
        WriteLog("端口关闭成功");
        return true;
    }
    WriteLog("端口关闭失败：" + ErrorText(code));
    return false;
}

bool TQJR7Doorlock::WriteCard(const std::string& /*RegisterId*/,
                              const std::string& /*BuildingCode*/, const std::string& /*FloorCode*/,
                              const std::string& RoomCode, const std::string& /*GuestName*/,
                              TDateTime BeginDate, TDateTime BeginTime, TDateTime EndDate,
                              TDateTime /*EndTime*/, bool IsCopy, int64_t& CardNo) {
    std::lock_guard lock(m_mutex);
    lastResultCode = -1;
    lastErrorText.clear();
    const ComApartment apartment;
    bool result = false;
    try {
        QJSDK_SetLockVer(lockVersionIndex(), 0, 0);
        const std::string StartDate =
            formatDateTime("yymmdd", BeginDate) + formatDateTime("hh", BeginTime);
        const int32_t TimeUnit = 1;
        // No upper limit: the encoder judges the length like any other value.
        const int64_t days = daysBetween(BeginDate, EndDate);
        const int32_t TimeLength = days >= std::numeric_limits<int32_t>::max()
                                       ? std::numeric_limits<int32_t>::max()
                                       : static_cast<int32_t>(days) + 1;
        const int32_t StopFlag = IsCopy ? 0 : 1;
        LibraryBuffer cardNoBuffer(10);
        // The library takes single-byte text: the lock code goes in the legacy code page.
        const int32_t code =
            QJSDK_WriteGuestCard(utf8ToGbk(RoomCode).c_str(), StartDate.c_str(), TimeUnit,
                                 TimeLength, StopFlag, cardNoBuffer.bytes, 1);
        lastResultCode = code;
        noteResult(code);
        if (code != 0) {
            logFailure("写卡失败：", ErrorText(code));
        } else {
            WriteLog("门锁编码：" + RoomCode + "起始时间：" + StartDate + "卡号：" +
                     cardNoBuffer.text());
            // The number handed back always comes from reading the card, and only the second
            // read decides.
            readCardLocked(CardNo);
            if (readCardLocked(CardNo)) {
                WriteLog("写卡成功，卡号：" + std::to_string(CardNo));
                result = true;
            }
        }
    } catch (const std::exception& error) {
        logFailure("", error.what());
        result = false;
    }
    return result;
}

bool TQJR7Doorlock::ReadCard(int64_t& CardNo) {
    std::lock_guard lock(m_mutex);
    return readCardLocked(CardNo);
}

bool TQJR7Doorlock::ReadGuestCard(TGuestCardContent& Card) {
    std::lock_guard lock(m_mutex);
    return readCardLocked(Card.CardNo, &Card);
}

void TQJR7Doorlock::noteResult(int32_t code) {
    // 20: no encoder or its port is not open; 21: an encoder of another model. Every other
    // answer came from a working encoder (a missing card included).
    m_state.Set(code != 20 && code != 21);
}

int32_t TQJR7Doorlock::LastResultCode() const {
    return lastResultCode;
}

std::string TQJR7Doorlock::LastErrorText() const {
    return lastErrorText;
}

bool TQJR7Doorlock::readCardLocked(int64_t& CardNo, TGuestCardContent* Card) {
    lastResultCode = -1;
    lastErrorText.clear();
    try {
        QJSDK_SetLockVer(lockVersionIndex(), Option != nullptr ? Option->AuthCode() : 0,
                         Option != nullptr ? Option->CardTypeIndex() : 0);
        LibraryBuffer LockID(12);
        LibraryBuffer StartDate(8);
        LibraryBuffer cardNoBuffer(10);
        int32_t TimeUnit = 0;
        int32_t TimeLength = 0;
        int32_t StopFlag = 0;
        const int32_t code = QJSDK_ReadGuestCard(LockID.bytes, StartDate.bytes, &TimeUnit,
                                                 &TimeLength, &StopFlag, cardNoBuffer.bytes, 1);
        lastResultCode = code;
        noteResult(code);
        if (code != 0) {
            logFailure("读卡失败：", ErrorText(code));
            return false;
        }
        CardNo = hexToInt64("$" + cardNoBuffer.text());
        if (Card != nullptr) {
            Card->LockCode = LockID.text();
            Card->StartDate = StartDate.text();
            Card->TimeUnit = TimeUnit;
            Card->TimeLength = TimeLength;
            Card->StopFlag = StopFlag;
        }
        WriteLog("读卡成功！卡号：" + std::to_string(CardNo) + "  开始时间：" + StartDate.text() +
                 "  门锁编码：" + LockID.text());
        return true;
    } catch (const std::exception& error) {
        logFailure("", error.what());
        return false;
    }
}

bool TQJR7Doorlock::EraseCard() {
    std::lock_guard lock(m_mutex);
    lastErrorText.clear();
    QJSDK_SetLockVer(lockVersionIndex(), 0, 0);
    const int32_t code = QJSDK_ClearGuestCard(1);
    lastResultCode = code;
    noteResult(code);
    if (code == 0) {
        WriteLog("销卡成功");
        return true;
    }
    logFailure("销卡失败：", ErrorText(code));
    return false;
}
