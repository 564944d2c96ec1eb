#include "platform/FileLock.h"

#include "platform/WideText.h"

#include <windows.h>

FileLock::FileLock(const std::string& path) {
    const HANDLE file = ::CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw FileLockError("Cannot lock " + path + ": " + systemMessage(::GetLastError()));
    }
    // The first byte, exclusively, waiting as long as another holder keeps it.
    OVERLAPPED at{};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(file);
        throw FileLockError("Cannot lock " + path + ": " + systemMessage(error));
    }
    m_fd = reinterpret_cast<std::intptr_t>(file);
}

FileLock::~FileLock() {
    // Closing the handle releases the lock.
    ::CloseHandle(reinterpret_cast<HANDLE>(m_fd));
}
