#pragma once
// Thread-safety: a lock object belongs to the thread that made it.

#include <cstdint>
#include <string>

// An exclusive advisory lock on a folder, held from construction to destruction, so that two
// runs of doorlock-settings that change the accounts one after the other each read what the
// other wrote. The folder itself is locked, so no lock file is left in the data folder (one made
// by root could not be opened later by the service's user; on Windows a mutex named after the
// folder stands for it). Throws std::runtime_error
// "Cannot lock <folder>: <reason>".
class FolderLock {
public:
    explicit FolderLock(const std::string& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    // The folder's descriptor (Posix) or the named mutex's handle (Windows).
    std::intptr_t m_handle = -1;
};
