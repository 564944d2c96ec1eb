#include "platform/FileSystem.h"

#include "platform/WideText.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <io.h>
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

bool rewriteLockedFile(const std::string& path, std::string_view content,
                       std::optional<FileStamp>& written) {
    written.reset();
    // Shared for everything: another process may read the file, or rename another over it or
    // remove it, as if it were not open. A folder is refused here.
    const HANDLE file = ::CreateFileW(widen(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    // The attribute too: the system lets an administrator (root under Wine) open a read-only
    // file for writing.
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
        ::CloseHandle(file);
        return false;
    }
    const std::optional<FileStamp> before = stampOf(file);
    LARGE_INTEGER oldSize{};
    bool ok = ::GetFileSizeEx(file, &oldSize) != 0;
    // Over a longer old content, the new one is padded with line ends to the old length and
    // written in one go, then cut: a process killed in between leaves the new content and empty
    // lines, which its readers skip, never the old content's tail after the new. A file far
    // longer than any state is not padded.
    std::string bytes(content);
    const auto oldLength = static_cast<size_t>(std::max<LONGLONG>(oldSize.QuadPart, 0));
    if (oldLength > bytes.size() && oldLength - bytes.size() <= 64 * 1024) {
        bytes.append(oldLength - bytes.size(), '\n');
    }
    ok = ok && writeHandle(file, bytes, false);
    if (ok && oldLength > content.size()) {
        LARGE_INTEGER end{};
        end.QuadPart = static_cast<LONGLONG>(content.size());
        ok = ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
    }
    std::optional<FileStamp> after = ok ? stampOf(file) : std::nullopt;
    // The same file, often the same length: only its write time tells this content from the
    // one before, and the clock may not have moved on since that was written (file times are
    // coarse on some systems). Moved on by hand, it differs from every stamp taken before.
    if (after && before && after->written <= before->written) {
        FILE_BASIC_INFO times{};
        times.LastWriteTime.QuadPart = before->written + 1;
        ok = ::SetFileInformationByHandle(file, FileBasicInfo, &times, sizeof times) != 0;
        after = ok ? stampOf(file) : std::nullopt;
    }
    ok = ::CloseHandle(file) && ok;
    if (ok) {
        written = after;
    }
    return ok;
}
