/*
 * Takes an exclusive flock on a read-only descriptor of the folder itself (O_DIRECTORY refuses
 * anything else) and holds it until the destructor closes that descriptor; a wait cut short by a
 * signal is retried.
 */
#include "platform/FolderLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

FolderLock::FolderLock(const std::string& folder) {
    m_handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int rc = m_handle < 0 ? -1 : 0;
    if (rc == 0) {
        do {
            rc = ::flock(static_cast<int>(m_handle), LOCK_EX);
        } while (rc != 0 && errno == EINTR);
    }
    if (rc != 0) {
        // errno is read before close, which may overwrite it.
        const std::string reason = std::strerror(errno);
        if (m_handle >= 0) {
            ::close(static_cast<int>(m_handle));
        }
        throw std::runtime_error("Cannot lock " + folder + ": " + reason);
    }
}

FolderLock::~FolderLock() {
    ::close(static_cast<int>(m_handle)); // releases the lock
}
