#include "platform/FolderAccess.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

std::string folderWriteProblem(const std::string& folder) {
    // An unnamed file that vanishes on close proves that files can be made there, also where
    // the permission bits say nothing (root, a read-only mount). Where the file system has no
    // unnamed files, the permission check stands in.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    const int openError = errno;
    if ((openError == EOPNOTSUPP || openError == EISDIR) &&
        ::access(folder.c_str(), W_OK | X_OK) == 0) {
        return {};
    }
    return "the folder '" + folder + "' cannot be written (" + std::strerror(openError) + ")";
}

void setProcessEnvironment(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
}

const char* folderSeparators() {
    return "/";
}
