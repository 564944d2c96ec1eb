#pragma once
// Thread-safety: a lock object belongs to the thread that made it; any number of threads and
// processes may each hold their own lock object on the same file, one at a time.

#include <cstdint>
#include <stdexcept>
#include <string>

// Raised when the lock file cannot be opened or locked: "Cannot lock <path>: <reason>".
class FileLockError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An exclusive advisory lock on a file (created when missing), held from construction to
// destruction. Two lock objects of one process exclude each other just as two processes do, and
// so do a program on Linux and one under Wine that lock the same file (both lock its first byte).
class FileLock {
public:
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    // The descriptor; on Windows, this process's entry for the lock file, which stays open.
    std::intptr_t m_fd = -1;
};
