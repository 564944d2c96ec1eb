#pragma once
// Thread-safety: any thread. Windows only: the platform's own files use it to reach the
// system's UTF-16 functions.

#include <string>
#include <string_view>

// Our texts and paths are UTF-8; the system's functions take UTF-16. Bytes that are not UTF-8
// become U+FFFD, so a conversion never fails.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's message for an error code (GetLastError, WSAGetLastError), in English where the
// system has it, without the trailing line end.
std::string systemMessage(unsigned long code);
