#include "EncoderStore.h"

#include "platform/FileSystem.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A state file is a few hundred bytes; whatever lies beyond this is not ours.
constexpr size_t MaxStateBytes = 64 * 1024;

std::string failure(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

} // namespace

EncoderStore::EncoderStore(std::string folder) : m_folder(std::move(folder)) {
    if (m_folder.empty()) {
        m_folder = "./";
    } else if (m_folder.back() != '/') {
        m_folder += '/';
    }
}

EncoderState EncoderStore::load() const {
    const std::string path = stateFile();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return EncoderState{};
        }
        throw EncoderStoreError(failure("Cannot read", path));
    }
    std::string text;
    char buffer[4096];
    while (text.size() < MaxStateBytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const std::string message = failure("Cannot read", path);
            ::close(fd);
            throw EncoderStoreError(message);
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!m_loaded || text != m_loadedText) {
        m_loadedState = parseEncoderState(text);
        m_loadedText = std::move(text);
        m_loaded = true;
    }
    return m_loadedState;
}

void EncoderStore::save(const EncoderState& state) const {
    // No fsync: the state of a simulated encoder need not survive a power cut, and card calls
    // must stay cheap. The rename alone keeps a crashing process from leaving half a file.
    const std::string path = stateFile();
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw EncoderStoreError(failure("Cannot write", temp));
    }
    const bool written = writeAll(fd, formatEncoderState(state));
    std::string message = written ? std::string() : failure("Cannot write", temp);
    if (::close(fd) != 0 && written) {
        message = failure("Cannot write", temp);
    }
    if (!message.empty()) {
        ::unlink(temp.c_str());
        throw EncoderStoreError(message);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string renameMessage = failure("Cannot replace", path);
        ::unlink(temp.c_str());
        throw EncoderStoreError(renameMessage);
    }
}

void EncoderStore::reset() const {
    const std::string path = stateFile();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw EncoderStoreError(failure("Cannot remove", path));
    }
}

void EncoderStore::appendJournal(std::string_view line) const {
    std::string text(line);
    text += '\n';
    m_journal.append(journalFile(), text);
}

std::string EncoderStore::readJournal() const {
    const int fd = ::open(journalFile().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}
