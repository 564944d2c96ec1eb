#include "platform/FileLock.h"

#include "platform/WideText.h"

#include <map>
#include <memory>
#include <mutex>

#include <windows.h>

namespace {

// A lock file as this process holds it: opened once and kept open, because opening and closing
// a file costs several times a lock and an unlock (under Wine above all), and the simulated
// encoder takes its lock at every library call. The mutex admits one lock object of this process
// at a time; the byte lock then excludes the other processes.
struct OpenLockFile {
    std::mutex holder;
    HANDLE file = INVALID_HANDLE_VALUE;
};

OpenLockFile& openLockFile(const std::string& path) {
    // A process locks a handful of files: the entries live as long as the process.
    static std::mutex tableMutex;
    static std::map<std::string, std::unique_ptr<OpenLockFile>> table;
    std::lock_guard guard(tableMutex);
    std::unique_ptr<OpenLockFile>& entry = table[path];
    if (!entry) {
        entry = std::make_unique<OpenLockFile>();
    }
    return *entry;
}

} // namespace

FileLock::FileLock(const std::string& path) {
    OpenLockFile& lockFile = openLockFile(path);
    std::unique_lock holder(lockFile.holder);
    if (lockFile.file == INVALID_HANDLE_VALUE) {
        // Not shared for deleting: while it is open, removing it would leave a name that others
        // can no longer open, so a removal is refused instead.
        lockFile.file = ::CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        if (lockFile.file == INVALID_HANDLE_VALUE) {
            throw FileLockError("Cannot lock " + path + ": " + systemMessage(::GetLastError()));
        }
    }
    // The first byte, exclusively, waiting as long as another process keeps it.
    OVERLAPPED at{};
    if (!::LockFileEx(lockFile.file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
        throw FileLockError("Cannot lock " + path + ": " + systemMessage(::GetLastError()));
    }
    holder.release();
    m_fd = reinterpret_cast<std::intptr_t>(&lockFile);
}

FileLock::~FileLock() {
    auto& lockFile = *reinterpret_cast<OpenLockFile*>(m_fd);
    OVERLAPPED at{};
    ::UnlockFileEx(lockFile.file, 0, 1, 0, &at);
    lockFile.holder.unlock();
}
