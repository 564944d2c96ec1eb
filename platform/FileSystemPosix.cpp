#include "platform/FileSystem.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool writeAll(int fd, std::string_view content) {
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool isReadOnlyFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

std::optional<std::string> readWholeFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return std::nullopt;
    }
    std::string content;
    char buffer[8192];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        content.append(buffer, n);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        return std::nullopt;
    }
    return content;
}

bool writeWholeFile(const std::string& path, std::string_view content, bool durable) {
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0)) {
        return false;
    }
    const mode_t mode = exists ? (st.st_mode & 07777) : 0644;

    static std::atomic<unsigned> sequence{0};
    const std::string temp =
        path + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(sequence++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd >= 0) {
        const bool ok = writeAll(fd, content) && (!durable || ::fsync(fd) == 0);
        ::fchmod(fd, mode);
        if (exists) {
            // The owner too: an administrator (root) changing the settings of a service must
            // not leave a file that the service's own user can no longer read. Where this
            // process may not give the file away, it stays its own, as before.
            [[maybe_unused]] const int owned = ::fchown(fd, st.st_uid, st.st_gid);
        }
        if (::close(fd) == 0 && ok && ::rename(temp.c_str(), path.c_str()) == 0) {
            return true;
        }
        ::unlink(temp.c_str());
        return false;
    }

    // No temporary file possible beside it (a folder without write access): rewrite in place.
    const int inPlace = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (inPlace < 0) {
        return false;
    }
    const bool ok = writeAll(inPlace, content) && (!durable || ::fsync(inPlace) == 0);
    return ::close(inPlace) == 0 && ok;
}

bool rewriteLockedFile(const std::string& path, std::string_view content,
                       std::optional<FileStamp>& written) {
    // A rename costs little here, and a new file's identity tells every reader it changed.
    written.reset();
    return writeWholeFile(path, content, false);
}
