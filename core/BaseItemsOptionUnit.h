#pragma once
// Thread-safety: main (GUI) thread only; the tool has no other thread.

#include <cstdint>
#include <memory>
#include <string>

// The four keys of the "DoorlockOption" section of Option.ini that the tool edits: the card
// timing and the two local-database switches. The server reads them only at its start.
class TBaseItemsOption {
public:
    explicit TBaseItemsOption(std::string fileName);
    TBaseItemsOption(const TBaseItemsOption&) = delete;
    TBaseItemsOption& operator=(const TBaseItemsOption&) = delete;

    const std::string FileName;
    int32_t DelayMinutes = 0;
    int32_t DelayMinutes2 = 0;
    // On when the key is missing, unlike the server, which takes it as off: the tool has always
    // shown and saved it as on.
    bool UseNativeDoorlockDb = true;
    bool SaveDoorlockRecord = false;

    // A missing file, key or unreadable value gives the key's default.
    void Load();
    // Writes all four keys, changed or not; every other line of the file stays as it was.
    // Throws IniWriteError ("Unable to write to <path>") at the first key the file refuses; the
    // keys after it stay unwritten.
    void Save() const;
};

// The process-wide settings, created and loaded at start-up and kept until the program ends.
extern std::unique_ptr<TBaseItemsOption> BaseItemsOption;
