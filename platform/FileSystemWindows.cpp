#include "platform/FileSystem.h"

#include "platform/WideText.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <io.h>
#include <vector>
#include <windows.h>
#include <winternl.h>

bool writeAll(int fd, std::string_view content) {
    size_t done = 0;
    while (done < content.size()) {
        const int n =
            ::_write(fd, content.data() + done,
                     static_cast<unsigned>(std::min<size_t>(content.size() - done, 1u << 30)));
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool isReadOnlyFile(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           (attributes & FILE_ATTRIBUTE_READONLY);
}

std::optional<std::string> readWholeFile(const std::string& path) {
    // Shared for reading, writing and deleting: another process may be replacing the file.
    const HANDLE file = ::CreateFileW(widen(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::string content;
    char buffer[8192];
    DWORD n = 0;
    bool failed = false;
    for (;;) {
        if (!::ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
            failed = true;
            break;
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, n);
    }
    ::CloseHandle(file);
    if (failed) {
        return std::nullopt;
    }
    return content;
}

namespace {

// The file's number on its volume, as the system's information class for it gives it.
struct FileInternalIndex {
    LARGE_INTEGER IndexNumber;
};

bool writeHandle(HANDLE file, std::string_view content, bool flush) {
    while (!content.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<size_t>(content.size(), 1u << 30));
        if (!::WriteFile(file, content.data(), chunk, &written, nullptr) || written == 0) {
            return false;
        }
        content.remove_prefix(written);
    }
    return !flush || ::FlushFileBuffers(file);
}

// The kernel's own name of a path ("\\??\\C:\\dir\\file", "\\??\\UNC\\server\\share\\file"),
// which a rename through a handle takes; empty when the path has no full form.
std::wstring kernelPath(const std::wstring& path) {
    const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return {};
    }
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) {
        return {};
    }
    full.resize(length);
    if (full.rfind(L"\\\\?\\", 0) == 0) {
        return L"\\??\\" + full.substr(4);
    }
    if (full.rfind(L"\\\\", 0) == 0) {
        return L"\\??\\UNC\\" + full.substr(2);
    }
    return L"\\??\\" + full;
}

// Renames an open file over `target` through its handle: the same replacement as MoveFileExW,
// without opening the file by its name once more, which costs more than all the rest of a save
// under Wine.
bool renameOpenFile(HANDLE file, const std::wstring& target) {
    const std::wstring name = kernelPath(target);
    if (name.empty()) {
        return false;
    }
    const size_t nameBytes = name.size() * sizeof(wchar_t);
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, name.data(), nameBytes);
    return ::SetFileInformationByHandle(file, FileRenameInfo, info,
                                        static_cast<DWORD>(buffer.size())) != 0;
}

// The stamp of an open file, as a look into its folder gives it (FileStamp::of), from the file's
// own information: no name is opened.
std::optional<FileStamp> stampOf(HANDLE file) {
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    FileInternalIndex index{};
    IO_STATUS_BLOCK io{};
    if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
        ::NtQueryInformationFile(file, &io, &index, sizeof index, FileInternalInformation) != 0 ||
        index.IndexNumber.QuadPart == 0) {
        return std::nullopt;
    }
    FileStamp stamp;
    stamp.id = static_cast<std::uint64_t>(index.IndexNumber.QuadPart);
    stamp.size = static_cast<std::int64_t>(standard.EndOfFile.QuadPart);
    stamp.written = static_cast<std::int64_t>(basic.LastWriteTime.QuadPart);
    stamp.changed = static_cast<std::int64_t>(basic.ChangeTime.QuadPart);
    return stamp;
}

} // namespace

bool writeWholeFile(const std::string& path, std::string_view content, bool durable) {
    std::optional<FileStamp> written;
    return writeWholeFile(path, content, durable, written);
}

bool writeWholeFile(const std::string& path, std::string_view content, bool durable,
                    std::optional<FileStamp>& written) {
    written.reset();
    const std::wstring target = widen(path);
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists &&
        ((attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_READONLY))) {
        return false;
    }

    static std::atomic<unsigned> sequence{0};
    const std::wstring temp = widen(path + ".tmp" + std::to_string(::GetCurrentProcessId()) + "." +
                                    std::to_string(sequence++));
    const HANDLE file = ::CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        const bool ok = writeHandle(file, content, durable);
        // A durable save renames by the names, asking the system to finish the move on the disk.
        if (ok && !durable && renameOpenFile(file, target)) {
            written = stampOf(file);
            ::CloseHandle(file);
            return true;
        }
        // Where the system refuses the rename through the handle, by the names as ever.
        if (::CloseHandle(file) && ok &&
            ::MoveFileExW(temp.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING |
                              (durable ? MOVEFILE_WRITE_THROUGH : DWORD{0}))) {
            return true;
        }
        ::DeleteFileW(temp.c_str());
        return false;
    }

    // No temporary file possible beside it (a folder without write access): rewrite in place.
    const HANDLE inPlace = ::CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr,
                                         TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (inPlace == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool ok = writeHandle(inPlace, content, durable);
    return ::CloseHandle(inPlace) && ok;
}
