#pragma once
// Thread-safety: every function may be called from any thread of any process sharing the
// encoder's folder; each call runs alone against the encoder's state.

// The encoder library's seven functions, as the library itself exports them (C linkage,
// 32-bit signed integers, single-byte NUL-terminated text, 21-byte buffers, 0 for success).
// On Windows they use the standard calling convention.

#if defined(_WIN32)
#define QJSDK_CALL __stdcall
#define QJSDK_EXPORT __declspec(dllexport)
#else
#define QJSDK_CALL
#define QJSDK_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

QJSDK_EXPORT int QJSDK_CALL QJSDK_GetReaderPort(int* ComPort, int* Reserved);
QJSDK_EXPORT int QJSDK_CALL QJSDK_OpenPort(int ComPort);
QJSDK_EXPORT int QJSDK_CALL QJSDK_ClosePort(void);
QJSDK_EXPORT int QJSDK_CALL QJSDK_SetLockVer(int VerID, int HotelID, int CardType);
QJSDK_EXPORT int QJSDK_CALL QJSDK_WriteGuestCard(const char* LockID, const char* StartDate,
                                                 int TimeUnit, int TimeLength, int StopFlag,
                                                 char* CardNo, int Flag);
QJSDK_EXPORT int QJSDK_CALL QJSDK_ReadGuestCard(char* LockID, char* StartDate, int* TimeUnit,
                                                int* TimeLength, int* StopFlag, char* CardNo,
                                                int Flag);
QJSDK_EXPORT int QJSDK_CALL QJSDK_ClearGuestCard(int Flag);

// Not one of the maker's functions: the mark of our simulation, whose cards open no door. A
// program that finds it says so when it starts. Returns a line in Chinese (UTF-8), as the
// operation log's texts are, that says what the library is.
QJSDK_EXPORT const char* QJSDK_CALL DoorlockSimulatedEncoder(void);

#ifdef __cplusplus
}
#endif
