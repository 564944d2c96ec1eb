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

    // Settings beyond the original system. They are read but never written by Save, so that a
    // file saved by the dialogs keeps exactly the keys it had; doorlock-settings writes them one
    // key at a time. Each default keeps today's behaviour.
    // The listener: empty = every local IPv4 address.
    std::string ListenAddress;
    // Addresses and CIDR ranges separated by commas or semicolons; empty = every client.
    std::string AllowedClients;
    // One "客户端：ADDRESS:PORT" entry before each request's "收到消息" entry.
    bool LogClientAddress = false;
    // The TLS listener: 0 = off; PEM files, relative paths taken from the program folder.
    int32_t TlsPortNo = 0;
    std::string TlsCertificate;
    std::string TlsPrivateKey;
    std::string TlsClientCA;
    int32_t MaxConnections = 1000;
    // 0 = a connection may stay idle for ever.
    int32_t IdleTimeoutSeconds = 0;
    // A new log file at each local midnight instead of one per start.
    bool LogPerDay = false;
    // N > 0: yyyymmdd.LOG files older than N days are deleted at start and at each day change.
    int32_t KeepLogDays = 0;
    // The windows' language: "zh_CN" or "en".
    std::string Language = "zh_CN";
    // The encoder service a hub's FIAS link uses to drive this station's encoder: 0 = off. It
    // shares ListenAddress, AllowedClients, MaxConnections and IdleTimeoutSeconds with the PMS
    // listener; with EncoderServiceTls it speaks TLS with TlsCertificate, TlsPrivateKey and
    // TlsClientCA.
    int32_t EncoderServicePort = 0;
    bool EncoderServiceTls = false;
    // The key journal (KeyJournal.db in the data folder): every card operation, who asked for it
    // and what was answered. Entries older than KeyJournalDays days are removed daily; a value
    // below 1 keeps every entry.
    bool KeyJournal = false;
    int32_t KeyJournalDays = 400;

    void Load();
    // Throws IniWriteError ("Unable to write to <path>") at the first key the file refuses.
    void Save() const;
};

// The process-wide system options, created and loaded at start-up.
extern TSysOption* SysOption;
