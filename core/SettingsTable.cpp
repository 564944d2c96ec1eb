/*
 * Keeps the table of Option.ini keys and the rules that read, check and write one key's value as
 * text. A key is found by its case-insensitive "SECTION.KEY" name in a table built once, its file
 * value is read back as normalised text, and a new value passes through checkSetting, whose
 * `stored` text is what writeSetting writes. writeSetting relies on that order, since the integer
 * kinds convert `stored` with std::stoi.
 */
#include "SettingsTable.h"

#include "platform/DateTime.h"
#include "platform/Gbk.h"
#include "platform/IniFile.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

using Kind = SettingKey::Kind;

// Builders for table rows; minimum and maximum are only checked for Integer, Port and Switch keys.
SettingKey text(const char* section, const char* key, const char* defaultValue) {
    return {section, key, Kind::Text, defaultValue, 0, 0, {}};
}

// Unless given, the range is the full 32-bit one, so only parseDecimal's limit applies; a single
// bound such as integer(..., 1) means at least 1.
SettingKey integer(const char* section, const char* key, int32_t defaultValue,
                   int64_t minimum = INT32_MIN, int64_t maximum = INT32_MAX) {
    return {section, key, Kind::Integer, std::to_string(defaultValue), minimum, maximum, {}};
}

SettingKey port(const char* section, const char* key, int32_t defaultValue) {
    return {section, key, Kind::Port, std::to_string(defaultValue), 0, 65535, {}};
}

SettingKey onOff(const char* section, const char* key, bool defaultValue) {
    return {section, key, Kind::Switch, defaultValue ? "1" : "0", 0, 1, {}};
}

// The default is the first choice, e.g. "zh_CN" for Language.
SettingKey choice(const char* section, const char* key, std::vector<std::string> choices) {
    return {section, key, Kind::Choice, choices.front(), 0, 0, choices};
}

SettingKey unused(SettingKey key) {
    key.unused = true;
    return key;
}

// Case-insensitive ASCII equality; the four-iterator std::equal also demands equal lengths, so a
// prefix of a name never matches it.
bool sameText(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// A decimal integer with an optional sign and nothing else, as the dialogs' fields take it.
bool parseDecimal(const std::string& text, int64_t& out) {
    // std::from_chars accepts a leading '-' but not '+', so one '+' is dropped first, only when
    // something follows it: "+42" gives 42, while "+" alone stays and fails. Trailing text such as
    // "12a" fails the ptr == end test, and "3000000000" parses but fails the 32-bit bound.
    const std::string digits = text.size() > 1 && text[0] == '+' ? text.substr(1) : text;
    const char* end = digits.data() + digits.size();
    const auto result = std::from_chars(digits.data(), end, out, 10);
    // Beyond 32 bits it is no valid integer either, as for the dialogs' conversion.
    return !digits.empty() && result.ec == std::errc() && result.ptr == end && out >= INT32_MIN &&
           out <= INT32_MAX;
}

// Joins with ", ": {"GBK", "UTF-8"} becomes "GBK, UTF-8".
std::string listOf(const std::vector<std::string>& choices) {
    std::string result;
    for (const std::string& c : choices) {
        result += (result.empty() ? "" : ", ") + c;
    }
    return result;
}

} // namespace

// Built on the first call as a function-local static, so the vector and pointers into it live
// until exit; findSettingKey scans it in this order.
const std::vector<SettingKey>& settingKeys() {
    static const std::vector<SettingKey> keys = [] {
        const char* const Sys = "SysOption";
        const char* const Lock = "DoorlockOption";
        const char* const Fias = "FiasOption";
        const char* const Http = "HttpOption";
        std::vector<SettingKey> k;
        k.push_back({Sys, "Password", Kind::Password, "mirtex", 0, 0, {}});
        k.push_back(port(Sys, "DoorlockPortNo", 8886));
        k.push_back(unused(port(Sys, "HandPortNo", 8886)));
        k.push_back(unused(port(Sys, "PolicePortNo", 8885)));
        k.push_back(unused(port(Sys, "MemberPortNo", 8883)));
        k.push_back(unused(port(Sys, "ScanPortNo", 8881)));
        k.push_back(onOff(Sys, "WriteLog", true));
        k.push_back(text(Sys, "ListenAddress", ""));
        k.push_back(text(Sys, "AllowedClients", ""));
        k.push_back(onOff(Sys, "LogClientAddress", false));
        k.push_back(port(Sys, "TlsPortNo", 0));
        k.push_back(text(Sys, "TlsCertificate", ""));
        k.push_back(text(Sys, "TlsPrivateKey", ""));
        k.push_back(text(Sys, "TlsClientCA", ""));
        k.push_back(integer(Sys, "MaxConnections", 1000, 1));
        k.push_back(integer(Sys, "IdleTimeoutSeconds", 0, 0));
        k.push_back(onOff(Sys, "LogPerDay", false));
        k.push_back(integer(Sys, "KeepLogDays", 0, 0));
        k.push_back(choice(Sys, "Language", {"zh_CN", "en"}));
        k.push_back(port(Sys, "EncoderServicePort", 0));
        k.push_back(onOff(Sys, "EncoderServiceTls", false));
        k.push_back(onOff(Sys, "KeyJournal", false));
        k.push_back(integer(Sys, "KeyJournalDays", 400, 0));
        k.push_back(text(Lock, "PortName", "COM1"));
        k.push_back(choice(Lock, "VerIDName", {"P3版", "PA版", "P9版"}));
        k.push_back(integer(Lock, "AuthCode", 0));
        k.push_back(choice(Lock, "CardTypeName", {"57卡", "EM卡"}));
        k.push_back(integer(Lock, "DelayMinutes", 0));
        k.push_back(integer(Lock, "DelayMinutes2", 0));
        k.push_back(onOff(Lock, "UseNativeDoorlockDb", false));
        k.push_back(onOff(Lock, "SaveDoorlockRecord", false));
        k.push_back(unused(onOff(Lock, "AutoReadDoorCard", false)));
        k.push_back(unused(text(Lock, "PmsServer", "127.0.0.1")));
        k.push_back(unused(port(Lock, "PmsServerPort", 9873)));
        k.push_back(text(Fias, "Host", ""));
        k.push_back(port(Fias, "Port", 0));
        k.push_back(choice(Fias, "Encoding", {"GBK", "UTF-8"}));
        k.push_back(integer(Fias, "KeepAliveMinutes", 5, 1));
        k.push_back(integer(Fias, "CheckOutHour", 12, 0, 23));
        k.push_back(text(Fias, "RoomMap", "Rooms.ini"));
        k.push_back(text(Fias, "Encoders", ""));
        k.push_back(text(Fias, "StationCA", ""));
        k.push_back(text(Fias, "StationCertificate", ""));
        k.push_back(text(Fias, "StationPrivateKey", ""));
        k.push_back(integer(Fias, "StationTimeoutSeconds", 30, 1));
        k.push_back(port(Http, "Port", 0));
        k.push_back(text(Http, "Address", ""));
        k.push_back(onOff(Http, "Tls", false));
        k.push_back(integer(Http, "FirstByteSeconds", 10, 0));
        k.push_back(integer(Http, "KeepAliveSeconds", 30, 0));
        k.push_back(integer(Http, "MaxConnectionsPerClient", 32, 0));
        k.push_back(integer(Http, "IdleMinutes", 15, 0));
        return k;
    }();
    return keys;
}

// Linear scan returning the first match; the pointer points into the static table, so it stays
// valid for the program's life.
const SettingKey* findSettingKey(const std::string& name) {
    for (const SettingKey& key : settingKeys()) {
        if (sameText(key.name(), name)) {
            return &key;
        }
    }
    return nullptr;
}

// Integer and Port keys are read as integers with the default converted by std::stoi, and Switch
// keys are normalised to "1" or "0" through readBool; Text, Choice and Password are read as
// strings with no check against the choices.
std::string readSetting(const IniFile& ini, const SettingKey& key) {
    switch (key.kind) {
    case Kind::Integer:
    case Kind::Port:
        return std::to_string(ini.readInteger(key.section, key.key, std::stoi(key.defaultValue)));
    case Kind::Switch:
        return ini.readBool(key.section, key.key, key.defaultValue == "1") ? "1" : "0";
    default:
        return ini.readString(key.section, key.key, key.defaultValue);
    }
}

// Only KeyJournal has an override: when it reads "0" and HttpOption.Port reads anything but "0",
// the value in force is "1". For every other key, and when KeyJournal is already on, both fields
// come back empty.
EffectiveSetting effectiveSetting(const IniFile& ini, const SettingKey& key) {
    // The same rule as the server's: every sign-in at the HTTP listener is a journal entry.
    if (sameText(key.name(), "SysOption.KeyJournal") && readSetting(ini, key) == "0") {
        // This key is in the table, so the dereference below has a target.
        const SettingKey* http = findSettingKey("HttpOption.Port");
        if (readSetting(ini, *http) != "0") {
            return {"1", "on because HttpOption.Port is set"};
        }
    }
    return {};
}

// `stored` is written only when the empty string is returned. Choice and the number kinds are
// judged on the trimmed value, Text on the value as given, so a Text value keeps its blanks.
std::string checkSetting(const SettingKey& key, const std::string& value, std::string& stored) {
    const std::string trimmed = trim(value);
    switch (key.kind) {
    case Kind::Password:
        return key.name() + " is set with the password command only";
    case Kind::Text:
        for (const char c : value) {
            // Bytes from 0x80 up pass this test, so multibyte UTF-8 text goes on to the GBK round
            // trip below.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                return "'" + value + "' holds a line break or control character";
            }
        }
        // A character that GBK lacks would be stored as "?": refused instead of changed.
        if (gbkToUtf8(utf8ToGbk(value)) != value) {
            return "'" + value + "' holds characters that Option.ini (GBK) cannot keep";
        }
        stored = value;
        return {};
    case Kind::Choice:
        for (const std::string& c : key.choices) {
            // Exact, case-sensitive match on the trimmed text: " en " is accepted as "en", but
            // "EN" is refused.
            if (c == trimmed) {
                stored = c;
                return {};
            }
        }
        return "'" + value + "' is not one of " + listOf(key.choices);
    case Kind::Integer:
    case Kind::Port:
    case Kind::Switch: {
        int64_t number = 0;
        if (!parseDecimal(trimmed, number)) {
            return "'" + value + "' is not a valid integer value";
        }
        // Checked before the table range so a port gets its own message, e.g. "70000" gives
        // "Invalid port number 70000."
        if (key.kind == Kind::Port && (number < 0 || number > 65535)) {
            return "Invalid port number " + std::to_string(number) + ".";
        }
        if (key.kind == Kind::Switch && number != 0 && number != 1) {
            return "'" + value + "' is not 0 (off) or 1 (on)";
        }
        // Example: CheckOutHour with "24" fails against 0 to 23 and reports "(0 to 23)";
        // MaxConnections with "0" reports "(at least 1)" since its maximum is INT32_MAX.
        if (number < key.minimum || number > key.maximum) {
            std::string range = key.maximum == INT32_MAX ? "at least " + std::to_string(key.minimum)
                                                         : std::to_string(key.minimum) + " to " +
                                                               std::to_string(key.maximum);
            return "'" + value + "' is out of range for " + key.name() + " (" + range + ")";
        }
        // The normalised number, so " +007 " is stored as "7".
        stored = std::to_string(number);
        return {};
    }
    }
    return "unknown kind of setting";
}

// `stored` must come from checkSetting: std::stoi throws on text that is not a number, and Switch
// writes true only for exactly "1".
void writeSetting(IniFile& ini, const SettingKey& key, const std::string& stored) {
    switch (key.kind) {
    case Kind::Integer:
    case Kind::Port:
        ini.writeInteger(key.section, key.key, std::stoi(stored));
        break;
    case Kind::Switch:
        ini.writeBool(key.section, key.key, stored == "1");
        break;
    default:
        ini.writeString(key.section, key.key, stored);
        break;
    }
}
