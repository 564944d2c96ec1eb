#include "platform/FileLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

FileLock::FileLock(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw FileLockError("Cannot lock " + path + ": " + std::strerror(errno));
    }
    // The first byte, as Windows' LockFileEx locks it: Wine keeps such a lock as a record lock of
    // the same byte, so a program under Wine and one on Linux that share the folder exclude each
    // other (whole-file flock() would not see Wine's lock). A lock of the open file description,
    // not of the process: two lock objects of one process exclude each other too.
    struct flock region {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    region.l_start = 0;
    region.l_len = 1;
    int rc = 0;
    do {
        rc = ::fcntl(fd, F_OFD_SETLKW, &region);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        throw FileLockError("Cannot lock " + path + ": " + std::strerror(error));
    }
    m_fd = fd;
}

FileLock::~FileLock() {
    // Closing the descriptor, the only one of its open file description, releases the lock.
    ::close(static_cast<int>(m_fd));
}
