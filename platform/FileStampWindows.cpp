#include "platform/FileStamp.h"

#include "platform/WideText.h"

#include <map>
#include <memory>
#include <mutex>

#include <windows.h>
#include <winternl.h>

// The system's directory query: Windows' headers for programs do not declare it; ntdll exports
// it on every Windows and under Wine.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apcRoutine,
                                               PVOID apcContext, PIO_STATUS_BLOCK ioStatus,
                                               PVOID information, ULONG length,
                                               FILE_INFORMATION_CLASS informationClass,
                                               BOOLEAN singleEntry, PUNICODE_STRING fileName,
                                               BOOLEAN restartScan);

namespace {

// The folder of one file name as this process looks into it: opened once, because opening a file
// or folder by its name is what costs under Wine, while a query on an open folder for one name
// does not (and it gives the file's identity, which a look-up by name alone does not). One handle
// per name: Windows keeps the name a folder handle was first asked for.
struct OpenFolder {
    std::mutex mutex;
    HANDLE handle = INVALID_HANDLE_VALUE;
};

OpenFolder& openFolder(const std::wstring& path) {
    // A process looks into a handful of folders: the entries live as long as the process.
    static std::mutex tableMutex;
    static std::map<std::wstring, std::unique_ptr<OpenFolder>> table;
    std::lock_guard guard(tableMutex);
    std::unique_ptr<OpenFolder>& entry = table[path];
    if (!entry) {
        entry = std::make_unique<OpenFolder>();
    }
    return *entry;
}

std::int64_t quad(LARGE_INTEGER value) {
    return static_cast<std::int64_t>(value.QuadPart);
}

enum class Entry { Stamped, Unstamped, Missing };

// The entry of `name` in the open folder: Missing when there is none or the query fails.
Entry queryEntry(HANDLE folder, std::wstring& name, FileStamp& stamp) {
    alignas(8) char buffer[sizeof(FILE_ID_BOTH_DIR_INFORMATION) + MAX_PATH * sizeof(wchar_t)];
    UNICODE_STRING mask;
    mask.Buffer = name.data();
    mask.Length = mask.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    IO_STATUS_BLOCK io{};
    if (::NtQueryDirectoryFile(folder, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                               FileIdBothDirectoryInformation, TRUE, &mask, TRUE) != 0) {
        return Entry::Missing;
    }
    const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(buffer);
    // A volume without file numbers (FAT keeps times to 2 s only) gives no stamp to trust.
    if ((entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) || entry->FileId.QuadPart == 0) {
        return Entry::Unstamped;
    }
    stamp.id = static_cast<std::uint64_t>(entry->FileId.QuadPart);
    stamp.size = quad(entry->EndOfFile);
    stamp.written = quad(entry->LastWriteTime);
    stamp.changed = quad(entry->ChangeTime);
    return Entry::Stamped;
}

} // namespace

std::optional<FileStamp> FileStamp::of(const std::string& path) {
    const std::wstring wide = widen(path);
    const size_t slash = wide.find_last_of(L"/\\");
    const std::wstring folder = slash == std::wstring::npos ? L"." : wide.substr(0, slash + 1);
    std::wstring name = slash == std::wstring::npos ? wide : wide.substr(slash + 1);
    // A name the query would take as a pattern is not looked at.
    if (name.empty() || name.size() >= MAX_PATH || name.find_first_of(L"*?<>\"") != name.npos) {
        return std::nullopt;
    }
    OpenFolder& open = openFolder(wide);
    std::lock_guard guard(open.mutex);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (open.handle == INVALID_HANDLE_VALUE) {
            open.handle =
                ::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (open.handle == INVALID_HANDLE_VALUE) {
                return std::nullopt;
            }
        }
        FileStamp stamp;
        const Entry entry = queryEntry(open.handle, name, stamp);
        if (entry == Entry::Stamped) {
            return stamp;
        }
        if (entry == Entry::Unstamped) {
            return std::nullopt;
        }
        // Not in the open folder: either there is no such file, or the folder was removed and
        // made anew since it was opened; the name tells which.
        WIN32_FILE_ATTRIBUTE_DATA named{};
        if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &named)) {
            return std::nullopt;
        }
        ::CloseHandle(open.handle);
        open.handle = INVALID_HANDLE_VALUE;
    }
    return std::nullopt;
}
