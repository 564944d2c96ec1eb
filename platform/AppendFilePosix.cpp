/*
 * Keeps one descriptor opened for appending, along with the device and inode it had when opened.
 * Before each record, append checks the name with stat and reopens whenever the name now leads to
 * another file or is missing.
 */
#include "platform/AppendFile.h"

#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

AppendFile::AppendFile(bool refuseReadOnly) : m_refuseReadOnly(refuseReadOnly) {}

AppendFile::~AppendFile() {
    close();
}

void AppendFile::close() {
    if (m_fd >= 0) {
        ::close(static_cast<int>(m_fd));
        m_fd = -1;
    }
    m_path.clear();
}

bool AppendFile::open(const std::string& path) {
    close();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    // fstat on the descriptor records the file actually opened, not whatever the name leads to
    // later.
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_path = path;
    m_device = st.st_dev;
    m_inode = st.st_ino;
    return true;
}

bool AppendFile::append(const std::string& path, std::string_view bytes) {
    // One look-up of the name serves both checks: is it still the open file, and may it be
    // written.
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    // 0222 covers the write bits of owner, group and others; only regular files are refused.
    if (exists && m_refuseReadOnly && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
        return false;
    }
    // A deleted name makes exists false, so the reopen creates the file again.
    const bool same =
        m_fd >= 0 && exists && path == m_path && st.st_dev == m_device && st.st_ino == m_inode;
    if (!same && !open(path)) {
        return false;
    }
    return writeAll(static_cast<int>(m_fd), bytes);
}
