/*
 * Stands a named mutex in for the folder lock. The constructor checks that the folder exists,
 * opens or creates the mutex and waits for it without a time limit; the destructor releases the
 * mutex and closes its handle. The path is made full, turned to lower case, given backslashes and
 * stripped of trailing separators before it is hashed, so different spellings of one folder share
 * one mutex.
 */
#include "platform/FolderLock.h"

#include "platform/WideText.h"

#include <cwctype>
#include <functional>
#include <stdexcept>
#include <windows.h>

namespace {

// The folder's full path, without case (Windows' file names are case-blind), as a mutex name.
std::wstring mutexName(const std::string& folder) {
    std::wstring path(MAX_PATH, L'\0');
    const std::wstring wide = widen(folder);
    DWORD length =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(path.size()), path.data(), nullptr);
    // When the buffer is too small, GetFullPathNameW returns the size it needs, terminator
    // included, so the second call gets exactly that room and returns the length without the
    // terminator.
    if (length >= path.size()) {
        path.resize(length);
        length = ::GetFullPathNameW(wide.c_str(), length, path.data(), nullptr);
    }
    path.resize(length);
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) {
        path.pop_back();
    }
    for (wchar_t& c : path) {
        c = c == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(c));
    }
    return L"Local\\doorlock-folder-" + std::to_wstring(std::hash<std::wstring>{}(path));
}

} // namespace

FolderLock::FolderLock(const std::string& folder) {
    if (::GetFileAttributesW(widen(folder).c_str()) == INVALID_FILE_ATTRIBUTES) {
        throw std::runtime_error("Cannot lock " + folder + ": " + systemMessage(::GetLastError()));
    }
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, mutexName(folder).c_str());
    if (mutex == nullptr) {
        throw std::runtime_error("Cannot lock " + folder + ": " + systemMessage(::GetLastError()));
    }
    const DWORD waited = ::WaitForSingleObject(mutex, INFINITE);
    // WAIT_ABANDONED still hands over ownership, so a run that ended while holding the lock does
    // not block the next one.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        const std::string reason = systemMessage(::GetLastError());
        ::CloseHandle(mutex);
        throw std::runtime_error("Cannot lock " + folder + ": " + reason);
    }
    m_handle = reinterpret_cast<std::intptr_t>(mutex);
}

FolderLock::~FolderLock() {
    const HANDLE mutex = reinterpret_cast<HANDLE>(m_handle);
    ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
}
