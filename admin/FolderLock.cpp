/*
 * Holds an exclusive flock on a folder for the object's lifetime: the constructor opens the folder
 * and waits until the lock is granted, and the destructor closes the descriptor.
 */
#include "FolderLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

FolderLock::FolderLock(const std::string& folder) {
    m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int rc = m_fd < 0 ? -1 : 0;
    if (rc == 0) {
        do {
            rc = ::flock(m_fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
    }
    if (rc != 0) {
        // Taken before close, which can change errno.
        const std::string reason = std::strerror(errno);
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        throw std::runtime_error("Cannot lock " + folder + ": " + reason);
    }
}

FolderLock::~FolderLock() {
    ::close(m_fd); // releases the lock
}
