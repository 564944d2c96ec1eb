#pragma once
// Thread-safety: one thread at a time per object (its owner serialises the calls); any number of
// objects and processes may append to the same file at once.

#include <cstdint>
#include <string>
#include <string_view>

// A file that records are appended to, kept open between records so that a record costs one
// look-up of the name and one write instead of an open and a close as well.
//
// Before each record the name is looked up again: when it no longer leads to the open file (the
// file was moved, deleted, rotated or replaced) or another name is asked for, the file is opened
// anew by that name (created when missing), so records always go where the name leads now. Each
// record is one write on a descriptor opened for appending: it is in the file as soon as append
// returns (a killed process loses nothing written) and never mixed with another writer's record.
class AppendFile {
public:
    // With refuseReadOnly, a file whose write permission is off for everyone is left alone, as a
    // read-only file is on Windows, even for an administrator (root).
    explicit AppendFile(bool refuseReadOnly);
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Appends the bytes to the file that path names; false when they could not be written
    // (read-only file, missing folder, disk full), and the next record is tried afresh.
    bool append(const std::string& path, std::string_view bytes);

    // Closes the file; the next record opens it again.
    void close();

private:
    bool open(const std::string& path);

    const bool m_refuseReadOnly;
    // The descriptor (a handle on Windows); -1 while closed.
    std::intptr_t m_fd = -1;
    std::string m_path;
    // Which file is open: its device and inode (on Windows the open file's times and length are
    // compared with the name's instead: opening the name again costs more than an entry).
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
};
