#pragma once
// Thread-safety: the library may be called from any thread, but its lock settings are
// library-wide: callers keep each SetLockVer and its card call together (the driver's lock).

// The encoder maker's library, linked at load time. Integers are 32-bit signed, texts
// single-byte and NUL-terminated; every buffer holds 21 bytes and is preset by the caller with
// a run of "F" as wide as the expected value. 0 is success, any other result an error code.

#include <cstdint>

#if defined(_WIN32)
#define QJSDK_STDCALL __stdcall
#else
#define QJSDK_STDCALL
#endif

extern "C" {

// ComPort is preset to 2 and holds the port to open on return; Reserved is preset to 0.
int32_t QJSDK_STDCALL QJSDK_GetReaderPort(int32_t* ComPort, int32_t* Reserved);
int32_t QJSDK_STDCALL QJSDK_OpenPort(int32_t ComPort);
int32_t QJSDK_STDCALL QJSDK_ClosePort();
// VerID 0 "P3版", 1 "PA版", 2 "P9版". Applies to the next card call; its result is not read.
int32_t QJSDK_STDCALL QJSDK_SetLockVer(int32_t VerID, int32_t HotelID, int32_t CardType);
// StartDate "yymmddhh"; TimeUnit -1 invalid, 0 hours, 1 days, 2 months, 3 years. Flag is 1.
int32_t QJSDK_STDCALL QJSDK_WriteGuestCard(const char* LockID, const char* StartDate,
                                           int32_t TimeUnit, int32_t TimeLength, int32_t StopFlag,
                                           char* CardNo, int32_t Flag);
int32_t QJSDK_STDCALL QJSDK_ReadGuestCard(char* LockID, char* StartDate, int32_t* TimeUnit,
                                          int32_t* TimeLength, int32_t* StopFlag, char* CardNo,
                                          int32_t Flag);
int32_t QJSDK_STDCALL QJSDK_ClearGuestCard(int32_t Flag);
}
