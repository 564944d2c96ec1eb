// A QJLOCKSDK_R7.dll that lacks QJSDK_ClearGuestCard, for the test of the station's message
// about a function missing from the maker's library. Every function it has fails with 20 (no
// encoder): the station must never get as far as calling one.

#include <cstdint>

#define EXPORT extern "C" __declspec(dllexport)

EXPORT int32_t __stdcall QJSDK_GetReaderPort(int32_t*, int32_t*) {
    return 20;
}
EXPORT int32_t __stdcall QJSDK_OpenPort(int32_t) {
    return 20;
}
EXPORT int32_t __stdcall QJSDK_ClosePort() {
    return 20;
}
EXPORT int32_t __stdcall QJSDK_SetLockVer(int32_t, int32_t, int32_t) {
    return 20;
}
EXPORT int32_t __stdcall QJSDK_WriteGuestCard(const char*, const char*, int32_t, int32_t, int32_t,
                                              char*, int32_t) {
    return 20;
}
EXPORT int32_t __stdcall QJSDK_ReadGuestCard(char*, char*, int32_t*, int32_t*, int32_t*, char*,
                                             int32_t) {
    return 20;
}
