#include "platform/AppendFile.h"

#include "platform/WideText.h"

#include <windows.h>

namespace {

HANDLE handleOf(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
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
    const HANDLE file = ::CreateFileW(widen(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) {
        ::CloseHandle(file);
        return false;
    }
    m_fd = reinterpret_cast<std::intptr_t>(file);
    m_path = path;
    m_device = info.dwVolumeSerialNumber;
    m_inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool AppendFile::append(const std::string& path, std::string_view bytes) {
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    const bool exists =
        ::GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &attributes) != 0;
    if (exists && m_refuseReadOnly && (attributes.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
        return false;
    }
    // Still the open file? Its name may now lead to another (moved, rotated, replaced).
    bool same = false;
    if (m_fd != -1 && exists && path == m_path) {
        const HANDLE named = ::CreateFileW(widen(path).c_str(), 0,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (named != INVALID_HANDLE_VALUE) {
            BY_HANDLE_FILE_INFORMATION info{};
            same = ::GetFileInformationByHandle(named, &info) &&
                   info.dwVolumeSerialNumber == m_device &&
                   ((static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow) ==
                       m_inode;
            ::CloseHandle(named);
        }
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
