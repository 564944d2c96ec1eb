#pragma once
// Thread-safety: Load and Save on the window thread; the getters from any thread (the window
// thread may change the texts while a connection thread's card operation reads them).

#include <cstdint>
#include <mutex>
#include <string>

// The encoder options of the "DoorlockOption" section of Option.ini.
class TOption {
public:
    explicit TOption(std::string fileName);
    TOption(const TOption&) = delete;
    TOption& operator=(const TOption&) = delete;

    const std::string FileName;

    std::string PortName() const;
    std::string VerIDName() const;
    int32_t AuthCode() const;
    std::string CardTypeName() const;

    void SetPortName(const std::string& value);
    void SetVerIDName(const std::string& value);
    void SetAuthCode(int32_t value);
    void SetCardTypeName(const std::string& value);

    void Load();
    // Throws IniWriteError ("Unable to write to <path>") at the first key the file refuses.
    void Save() const;

    // 0 for "P3版", 1 for "PA版", 2 for "P9版". Any other name (a hand-edited file, an empty
    // selection) gives 0, the index of the default, so the encoder always gets a defined value.
    int LockVersionIndex() const;
    // 0 for "57卡", 1 for "EM卡"; any other name gives 0, as above.
    int CardTypeIndex() const;

private:
    mutable std::mutex m_mutex;
    std::string m_portName = "COM1";
    std::string m_verIDName = "P3版";
    int32_t m_authCode = 0;
    std::string m_cardTypeName = "57卡";
};

// The process-wide encoder options, created and loaded at start-up.
extern TOption* Option;
