#include "QJLOCKSDK_R7.h"

#include "EncoderStore.h"
#include "SimulatedEncoder.h"
#include "platform/FileLock.h"

#include <new>

namespace {

SimulatedEncoder& encoder() {
    static SimulatedEncoder instance;
    return instance;
}

// Nothing thrown inside may reach a C caller: a state that cannot be read or written is the
// encoder's data failing, anything else the library's memory.
template <typename Call> int guarded(Call call) noexcept {
    try {
        return call();
    } catch (const EncoderStoreError&) {
        return EncoderCode::EncoderDataFailed;
    } catch (const FileLockError&) {
        return EncoderCode::EncoderDataFailed;
    } catch (...) {
        return EncoderCode::Memory;
    }
}

} // namespace

extern "C" {

int QJSDK_CALL QJSDK_GetReaderPort(int* ComPort, int* /*Reserved*/) {
    return guarded([&] { return encoder().GetReaderPort(ComPort); });
}

int QJSDK_CALL QJSDK_OpenPort(int ComPort) {
    return guarded([&] { return encoder().OpenPort(ComPort); });
}

int QJSDK_CALL QJSDK_ClosePort(void) {
    return guarded([] { return encoder().ClosePort(); });
}

int QJSDK_CALL QJSDK_SetLockVer(int VerID, int HotelID, int CardType) {
    return guarded([&] { return encoder().SetLockVer(VerID, HotelID, CardType); });
}

int QJSDK_CALL QJSDK_WriteGuestCard(const char* LockID, const char* StartDate, int TimeUnit,
                                    int TimeLength, int StopFlag, char* CardNo, int /*Flag*/) {
    return guarded([&] {
        return encoder().WriteGuestCard(LockID, StartDate, TimeUnit, TimeLength, StopFlag, CardNo);
    });
}

int QJSDK_CALL QJSDK_ReadGuestCard(char* LockID, char* StartDate, int* TimeUnit, int* TimeLength,
                                   int* StopFlag, char* CardNo, int /*Flag*/) {
    return guarded([&] {
        return encoder().ReadGuestCard(LockID, StartDate, TimeUnit, TimeLength, StopFlag, CardNo);
    });
}

int QJSDK_CALL QJSDK_ClearGuestCard(int /*Flag*/) {
    return guarded([] { return encoder().ClearGuestCard(); });
}

const char* QJSDK_CALL DoorlockSimulatedEncoder(void) {
    // Chinese, as every text of the operation log, where the station writes it; the programs'
    // notices on standard error give it in English words around it.
    return "模拟发卡器：卡片只写入EncoderSim.ini，不能开任何门";
}

} // extern "C"
