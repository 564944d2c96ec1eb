#pragma once
// Thread-safety: Load and Save on the window thread before or while serving; connection threads
// only read the fields, which change only at start-up (Password is read and written on the
// window thread alone).

#include <cstdint>
#include <string>

// The system options: the "SysOption" section and seven keys of "DoorlockOption".
class TSysOption {
public:
    explicit TSysOption(std::string fileName);

    int32_t DoorlockPortNo = 8886;
    int32_t HandPortNo = 8886;
    bool UseNativeDoorlockDb = false;
    bool SaveDoorlockRecord = false;
    int32_t PolicePortNo = 8885;
    int32_t MemberPortNo = 8883;
    int32_t ScanPortNo = 8881;
    std::string FileName;
    // The stored form: an Argon2id hash, or a plain password from an older file.
    std::string Password = "mirtex";
    int32_t DelayMinutes = 0;
    int32_t DelayMinutes2 = 0;
    bool WriteLog = true;
    bool AutoReadDoorCard = false;
    std::string PmsServer = "127.0.0.1";
    int32_t PmsServerPort = 9873;

    void Load();
    // Throws IniWriteError ("Unable to write to <path>") at the first key the file refuses.
    void Save() const;
};

// The process-wide system options, created and loaded at start-up.
extern TSysOption* SysOption;
