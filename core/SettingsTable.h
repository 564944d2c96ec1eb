#pragma once
// Thread-safety: any thread (a constant table and pure functions over one file).

#include <cstdint>
#include <string>
#include <vector>

class IniFile;

// Every key of Option.ini that the server reads, with the rule its value follows and its
// default: what doorlock-settings shows, reads and writes.
struct SettingKey {
    enum class Kind {
        Text,     // any text GBK can hold, on one line
        Choice,   // one of `choices`
        Integer,  // a decimal integer within [minimum, maximum]
        Port,     // a TCP port number, 0-65535
        Switch,   // 0 or 1
        Password, // only through the password command
    };

    std::string section;
    std::string key;
    Kind kind = Kind::Text;
    std::string defaultValue;
    int64_t minimum = INT32_MIN;
    int64_t maximum = INT32_MAX;
    std::vector<std::string> choices;
    // Read from Option.ini and written back by the server, kept for the PMS side's own
    // programs; nothing in this server acts on it.
    bool unused = false;

    std::string name() const { return section + "." + key; }
};

const std::vector<SettingKey>& settingKeys();

// The key named "SECTION.KEY", letter case ignored as the profile rules do; nullptr when the
// server reads no such key.
const SettingKey* findSettingKey(const std::string& name);

// The value the server uses: the file's value read by the profile rules (an integer that is not
// valid gives the default), or the default when the key is absent.
std::string readSetting(const IniFile& ini, const SettingKey& key);

// The value in force when another setting decides it, with the reason: the key journal is on
// whenever [HttpOption] Port is set, whatever KeyJournal says. Empty when the key's own value
// is the one in force.
struct EffectiveSetting {
    std::string value;
    std::string reason;
};
EffectiveSetting effectiveSetting(const IniFile& ini, const SettingKey& key);

// Checks a value for a key as the dialogs do. Empty when it is accepted, with `stored` the text
// to write; otherwise the message that refuses it.
std::string checkSetting(const SettingKey& key, const std::string& value, std::string& stored);

// Writes an accepted value with the profile rules (GBK). Throws IniWriteError.
void writeSetting(IniFile& ini, const SettingKey& key, const std::string& stored);
