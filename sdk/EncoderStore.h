#pragma once
// Thread-safety: any thread; callers hold the store's lock (lockFile()) around a load, the
// matching save and the journal line, so that processes sharing the folder see one encoder.

#include "EncoderState.h"

#include <stdexcept>
#include <string>
#include <string_view>

// Raised when the state cannot be read or written.
class EncoderStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The simulated encoder's files in one folder: the state EncoderSim.ini, the journal
// EncoderSim.log and the lock file EncoderSim.lock.
class EncoderStore {
public:
    // The folder, with or without a trailing separator.
    explicit EncoderStore(std::string folder);

    const std::string& folder() const { return m_folder; }
    std::string stateFile() const { return m_folder + "EncoderSim.ini"; }
    std::string journalFile() const { return m_folder + "EncoderSim.log"; }
    std::string lockFile() const { return m_folder + "EncoderSim.lock"; }

    // A missing file gives the default state; an unreadable one throws.
    EncoderState load() const;
    // Writes a temporary file and renames it over the state, so that a crash leaves the old or
    // the new state and never half of one.
    void save(const EncoderState& state) const;
    // Removes the state file: the encoder returns to its defaults.
    void reset() const;

    // Appends one line (the line end is added). A journal that cannot be written is passed
    // over: it records the encoder, it is not part of it.
    void appendJournal(std::string_view line) const;
    // The journal's text, or "" when there is none.
    std::string readJournal() const;

private:
    std::string m_folder;
};
