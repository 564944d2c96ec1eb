#include "EncoderStore.h"

#include "platform/FileStamp.h"
#include "platform/FileSystem.h"

#include <filesystem>
#include <system_error>

namespace {

// A state file is a few hundred bytes; whatever lies beyond this is not ours.
constexpr size_t MaxStateBytes = 64 * 1024;

} // namespace

EncoderStore::EncoderStore(std::string folder) : m_folder(std::move(folder)) {
    if (m_folder.empty()) {
        m_folder = "./";
    } else if (m_folder.back() != '/') {
        m_folder += '/';
    }
}

std::optional<EncoderState> EncoderStore::loadUnchanged() const {
    const std::optional<FileStamp> stamp = m_loaded ? FileStamp::of(stateFile()) : std::nullopt;
    if (stamp && m_loadedStamp == stamp) {
        return m_loadedState;
    }
    return std::nullopt;
}

EncoderState EncoderStore::load() const {
    const std::string path = stateFile();
    // Looked at before the read: a file replaced in between is read again at the next load.
    const std::optional<FileStamp> stamp = FileStamp::of(path);
    if (stamp && m_loaded && m_loadedStamp == stamp) {
        return m_loadedState;
    }
    std::optional<std::string> text = readWholeFile(path);
    if (!text) {
        std::error_code error;
        if (!std::filesystem::exists(path, error) && !error) {
            return EncoderState{};
        }
        throw EncoderStoreError("Cannot read " + path);
    }
    if (text->size() > MaxStateBytes) {
        text->resize(MaxStateBytes);
    }
    if (!m_loaded || *text != m_loadedText) {
        m_loadedState = parseEncoderState(*text);
        m_loadedText = std::move(*text);
        m_loaded = true;
    }
    m_loadedStamp = stamp;
    return m_loadedState;
}

void EncoderStore::save(const EncoderState& state) const {
    // Not flushed to the disk: the state of a simulated encoder need not survive a power cut,
    // and card calls must stay cheap. Every writer holds the lock, and a crashing process leaves
    // the old or the new state, never half of one.
    const std::string path = stateFile();
    std::string text = formatEncoderState(state);
    // The stamp of the file written, where the system tells it from the file itself; otherwise
    // the next load looks at the name and reads the file.
    std::optional<FileStamp> written;
    const bool saved = rewriteLockedFile(path, text, written);
    m_loadedStamp = written;
    if (!saved) {
        throw EncoderStoreError("Cannot write " + path);
    }
    if (written) {
        m_loadedState = parseEncoderState(text);
        m_loadedText = std::move(text);
        m_loaded = true;
    }
}

void EncoderStore::reset() const {
    const std::string path = stateFile();
    std::error_code error;
    m_loadedStamp.reset();
    std::filesystem::remove(path, error);
    if (error) {
        throw EncoderStoreError("Cannot remove " + path + ": " + error.message());
    }
}

void EncoderStore::appendJournal(std::string_view line) const {
    std::string text(line);
    text += '\n';
    m_journal.append(journalFile(), text);
}

std::string EncoderStore::readJournal() const {
    return readWholeFile(journalFile()).value_or(std::string());
}
