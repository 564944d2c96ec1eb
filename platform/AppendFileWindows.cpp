#include "platform/AppendFile.h"

#include "platform/WideText.h"

#include <windows.h>

namespace {

HANDLE handleOf(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

LONGLONG fileTime(FILETIME time) {
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(time.dwHighDateTime) << 32) |
                                 time.dwLowDateTime);
}

LONGLONG fileSize(const WIN32_FILE_ATTRIBUTE_DATA& data) {
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) |
                                 data.nFileSizeLow);
}

} // namespace

AppendFile::AppendFile(bool refuseReadOnly) : m_refuseReadOnly(refuseReadOnly) {}

AppendFile::~AppendFile() {
    close();
}

void AppendFile::close() {
    if (m_fd != -1) {
        ::CloseHandle(handleOf(m_fd));
        m_fd = -1;
    }
    m_path.clear();
}

bool AppendFile::open(const std::string& path) {
    close();
    // Appending only: every write goes to the end, also beside another process appending.
    // Others may read, append, rename and delete the file while it is open, as on Linux.
    const HANDLE file =
        ::CreateFileW(widen(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    m_fd = reinterpret_cast<std::intptr_t>(file);
    m_path = path;
    return true;
}

bool AppendFile::append(const std::string& path, std::string_view bytes) {
    // One look-up of the name serves both checks: may it be written, and is it still the open
    // file. Opening the name again to compare file indexes would cost more than the entry itself.
    WIN32_FILE_ATTRIBUTE_DATA named{};
    const bool exists =
        ::GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &named) != 0;
    if (exists && m_refuseReadOnly && (named.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
        return false;
    }
    // The open file's times and length against the name's: a file moved, deleted, rotated or
    // replaced differs in one of them (a new file at the name has its own times and length; a
    // write by another process in between only costs a reopen).
    bool same = false;
    if (m_fd != -1 && exists && path == m_path) {
        FILE_BASIC_INFO basic{};
        FILE_STANDARD_INFO standard{};
        same =
            ::GetFileInformationByHandleEx(handleOf(m_fd), FileBasicInfo, &basic, sizeof basic) &&
            ::GetFileInformationByHandleEx(handleOf(m_fd), FileStandardInfo, &standard,
                                           sizeof standard) &&
            !standard.DeletePending &&
            basic.CreationTime.QuadPart == fileTime(named.ftCreationTime) &&
            basic.LastWriteTime.QuadPart == fileTime(named.ftLastWriteTime) &&
            standard.EndOfFile.QuadPart == fileSize(named);
    }
    if (!same && !open(path)) {
        return false;
    }
    // One WriteFile per record keeps it whole beside other writers.
    DWORD written = 0;
    return ::WriteFile(handleOf(m_fd), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                       nullptr) &&
           written == bytes.size();
}
