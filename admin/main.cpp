// doorlock-settings: the settings of the door-lock interface without a display. It reads and
// writes the same Option.ini with the same rules as the server's options and password dialogs.

#include "PasswordPrompt.h"
#include "SettingsTable.h"
#include "platform/DataFolder.h"
#include "platform/DateTime.h"
#include "platform/IniFile.h"
#include "platform/PasswordHash.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

constexpr int ExitDone = 0;
constexpr int ExitRefused = 1;
constexpr int ExitUsage = 64; // as sysexits' EX_USAGE

const char* const Name = "doorlock-settings";

const char* const Usage =
    "usage: doorlock-settings [--folder DIR] COMMAND\n"
    "commands:\n"
    "  show                     every setting the server reads, with its value\n"
    "  get SECTION.KEY          one setting's value\n"
    "  set SECTION.KEY VALUE    writes one setting (the server reads it at its next start)\n"
    "  password                 sets the administrator password: typed twice without echo, or\n"
    "                           from standard input (a line, and optionally the same again)\n"
    "The folder is the one that holds Option.ini: the program's own folder unless --folder.\n"
    "Exit codes: 0 done, 1 refused, 64 bad arguments.\n";

const char* const RestartNotice = "请重新启动程序,以启用设置的参数！";

int usageError(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", Name, message.c_str(), Name);
    return ExitUsage;
}

int refused(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", Name, message.c_str());
    return ExitRefused;
}

int show(const IniFile& ini) {
    for (const SettingKey& key : settingKeys()) {
        std::string value;
        if (key.kind == SettingKey::Kind::Password) {
            // The stored form is never shown, hashed or not.
            value = ini.valueExists(key.section, key.key) ? "(set)" : "(default)";
        } else {
            value = readSetting(ini, key);
        }
        std::printf("%s=%s\n", key.name().c_str(), value.c_str());
    }
    return ExitDone;
}

int get(const IniFile& ini, const SettingKey& key) {
    if (key.kind == SettingKey::Kind::Password) {
        return refused(key.name() + " is never shown; 'show' tells whether it is set");
    }
    std::printf("%s\n", readSetting(ini, key).c_str());
    return ExitDone;
}

int set(IniFile& ini, const SettingKey& key, const std::string& value) {
    if (key.kind == SettingKey::Kind::Password) {
        return usageError(key.name() + " is set with the password command");
    }
    std::string stored;
    const std::string problem = checkSetting(key, value, stored);
    if (!problem.empty()) {
        return refused(problem);
    }
    writeSetting(ini, key, stored);
    // The file is named, so that a write to another folder than meant is seen at once.
    std::printf("%s=%s (%s)\n%s\n", key.name().c_str(), stored.c_str(), ini.fileName().c_str(),
                RestartNotice);
    return ExitDone;
}

// The rules of the change-password dialog: both entries trimmed, they must be equal (letter
// case counts), the hashed form is stored.
int password(IniFile& ini) {
    const std::optional<std::string> first = readPasswordLine("新密码：");
    if (!first) {
        return refused("no password given");
    }
    std::optional<std::string> second = readPasswordLine("新密码确认：");
    if (!second) {
        if (inputIsTerminal()) {
            return refused("no password given");
        }
        second = first; // a script may give the password once
    }
    const std::string pswd = trim(*first);
    if (pswd != trim(*second)) {
        return refused("您两次输入的密码不一致，请重新输入！");
    }
    ini.writeString("SysOption", "Password", hashPassword(pswd));
    std::printf("管理员密码更改成功！ (%s)\n", ini.fileName().c_str());
    return ExitDone;
}

int run(const std::vector<std::string>& args, const std::string& folder) {
    if (args.empty()) {
        return usageError("no command given");
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(Usage, stdout);
        return ExitDone;
    }
    IniFile ini(folder + "Option.ini");
    const auto keyOf = [](const std::string& name) {
        const SettingKey* key = findSettingKey(name);
        if (key == nullptr) {
            throw std::invalid_argument("'" + name + "' is no setting; 'show' lists them");
        }
        return key;
    };
    try {
        if (command == "show" && args.size() == 1) {
            return show(ini);
        }
        if (command == "get" && args.size() == 2) {
            return get(ini, *keyOf(args[1]));
        }
        if (command == "set" && args.size() == 3) {
            return set(ini, *keyOf(args[1]), args[2]);
        }
        if (command == "password" && args.size() == 1) {
            return password(ini);
        }
    } catch (const std::invalid_argument& error) {
        return usageError(error.what());
    }
    if (command == "show" || command == "get" || command == "set" || command == "password") {
        return usageError("wrong number of arguments for '" + command + "'");
    }
    return usageError("unknown command '" + command + "'");
}

} // namespace

int main(int argc, char* argv[]) {
    if (!useFolderOption(argc, argv)) {
        return ExitRefused;
    }
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc), dataFolder());
    } catch (const std::exception& error) {
        // "Unable to write to <path>" and the like.
        return refused(error.what());
    }
}
