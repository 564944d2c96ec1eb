/*
 * Loads and saves the process-wide system options from the ini file named at construction. Load
 * reads thirty keys from the SysOption and DoorlockOption sections with the same defaults as the
 * field initialisers; Save writes back fourteen of them through a second IniFile on the same path.
 */
#include "SysOptionUnit.h"

#include "platform/IniFile.h"

namespace {
// The same section names settingKeys uses, so the keys Load reads and the ones doorlock-settings
// shows are the same entries.
const std::string SysSection = "SysOption";
const std::string DoorlockSection = "DoorlockOption";
} // namespace

// Null until start-up creates the options; every reader must run after that.
TSysOption* SysOption = nullptr;

TSysOption::TSysOption(std::string fileName) : FileName(std::move(fileName)) {}

// No range or choice check is made here: a value edited into the file by hand, such as
// MaxConnections=0 or an unknown Language, is loaded as it stands, unlike with checkSetting.
void TSysOption::Load() {
    const IniFile ini(FileName);
    Password = ini.readString(SysSection, "Password", "mirtex");
    DoorlockPortNo = ini.readInteger(SysSection, "DoorlockPortNo", 8886);
    HandPortNo = ini.readInteger(SysSection, "HandPortNo", 8886);
    PolicePortNo = ini.readInteger(SysSection, "PolicePortNo", 8885);
    MemberPortNo = ini.readInteger(SysSection, "MemberPortNo", 8883);
    ScanPortNo = ini.readInteger(SysSection, "ScanPortNo", 8881);
    WriteLog = ini.readBool(SysSection, "WriteLog", true);
    DelayMinutes = ini.readInteger(DoorlockSection, "DelayMinutes", 0);
    DelayMinutes2 = ini.readInteger(DoorlockSection, "DelayMinutes2", 0);
    UseNativeDoorlockDb = ini.readBool(DoorlockSection, "UseNativeDoorlockDb", false);
    SaveDoorlockRecord = ini.readBool(DoorlockSection, "SaveDoorlockRecord", false);
    AutoReadDoorCard = ini.readBool(DoorlockSection, "AutoReadDoorCard", false);
    PmsServer = ini.readString(DoorlockSection, "PmsServer", "127.0.0.1");
    PmsServerPort = ini.readInteger(DoorlockSection, "PmsServerPort", 9873);

    // From here on the keys that Save does not write.
    ListenAddress = ini.readString(SysSection, "ListenAddress", "");
    AllowedClients = ini.readString(SysSection, "AllowedClients", "");
    LogClientAddress = ini.readBool(SysSection, "LogClientAddress", false);
    TlsPortNo = ini.readInteger(SysSection, "TlsPortNo", 0);
    TlsCertificate = ini.readString(SysSection, "TlsCertificate", "");
    TlsPrivateKey = ini.readString(SysSection, "TlsPrivateKey", "");
    TlsClientCA = ini.readString(SysSection, "TlsClientCA", "");
    MaxConnections = ini.readInteger(SysSection, "MaxConnections", 1000);
    IdleTimeoutSeconds = ini.readInteger(SysSection, "IdleTimeoutSeconds", 0);
    LogPerDay = ini.readBool(SysSection, "LogPerDay", false);
    KeepLogDays = ini.readInteger(SysSection, "KeepLogDays", 0);
    Language = ini.readString(SysSection, "Language", "zh_CN");
    EncoderServicePort = ini.readInteger(SysSection, "EncoderServicePort", 0);
    EncoderServiceTls = ini.readBool(SysSection, "EncoderServiceTls", false);
    KeyJournal = ini.readBool(SysSection, "KeyJournal", false);
    KeyJournalDays = ini.readInteger(SysSection, "KeyJournalDays", 400);
}

// Writes the keys one at a time in this order, so if one is refused the ones before it stay
// written. Password is written in the stored form it holds.
void TSysOption::Save() const {
    IniFile ini(FileName);
    ini.writeString(SysSection, "Password", Password);
    ini.writeInteger(SysSection, "DoorlockPortNo", DoorlockPortNo);
    ini.writeInteger(SysSection, "HandPortNo", HandPortNo);
    ini.writeInteger(SysSection, "PolicePortNo", PolicePortNo);
    ini.writeInteger(SysSection, "MemberPortNo", MemberPortNo);
    ini.writeInteger(SysSection, "ScanPortNo", ScanPortNo);
    ini.writeBool(SysSection, "WriteLog", WriteLog);
    ini.writeInteger(DoorlockSection, "DelayMinutes", DelayMinutes);
    ini.writeInteger(DoorlockSection, "DelayMinutes2", DelayMinutes2);
    ini.writeBool(DoorlockSection, "UseNativeDoorlockDb", UseNativeDoorlockDb);
    ini.writeBool(DoorlockSection, "SaveDoorlockRecord", SaveDoorlockRecord);
    ini.writeBool(DoorlockSection, "AutoReadDoorCard", AutoReadDoorCard);
    ini.writeString(DoorlockSection, "PmsServer", PmsServer);
    ini.writeInteger(DoorlockSection, "PmsServerPort", PmsServerPort);
}
