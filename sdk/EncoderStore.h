#pragma once
// Thread-safety: one thread at a time per object; callers hold the store's lock (lockFile())
// around a load and the matching save, so that processes sharing the folder see one encoder.

#include "EncoderState.h"
#include "platform/AppendFile.h"
#include "platform/FileStamp.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Raised when the state cannot be read or written.
class EncoderStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The simulated encoder's files in one folder: the state EncoderSim.ini, the journal
// EncoderSim.log and the lock file EncoderSim.lock. The journal stays open between lines.
class EncoderStore {
public:
    // The folder, with or without a trailing separator.
    explicit EncoderStore(std::string folder);
    EncoderStore(const EncoderStore&) = delete;
    EncoderStore& operator=(const EncoderStore&) = delete;

    const std::string& folder() const { return m_folder; }
    std::string stateFile() const { return m_folder + "EncoderSim.ini"; }
    std::string journalFile() const { return m_folder + "EncoderSim.log"; }
    std::string lockFile() const { return m_folder + "EncoderSim.lock"; }

    // A missing file gives the default state; an unreadable one throws. Another process may have
    // changed the file since the last load: it is read again unless its stamp (identity, length,
    // times) is the same as then, and parsed again only when its text differs.
    EncoderState load() const;
    // The state of the last load or save while the file is still the one then read or written
    // (the same stamp), without reading it or taking the lock: the state as it is now, for a
    // call that changes nothing. Nothing when the file may have changed.
    std::optional<EncoderState> loadUnchanged() const;
    // Rewrites the state (rewriteLockedFile), so that a crash leaves the old or the new state and
    // never half of one.
    void save(const EncoderState& state) const;
    // Removes the state file: the encoder returns to its defaults.
    void reset() const;

    // Appends one line (the line end is added) in one write, so that lines of several threads
    // and processes never mix; needs no lock. A journal that cannot be written is passed over:
    // it records the encoder, it is not part of it.
    void appendJournal(std::string_view line) const;
    // The journal's text, or "" when there is none.
    std::string readJournal() const;

private:
    std::string m_folder;
    mutable AppendFile m_journal{false};
    // The text of the last load, the file's stamp just before it was read, and the state it gave.
    mutable std::string m_loadedText;
    mutable std::optional<FileStamp> m_loadedStamp;
    mutable EncoderState m_loadedState;
    mutable bool m_loaded = false;
};
