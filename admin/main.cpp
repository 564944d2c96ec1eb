// doorlock-settings: the settings of the door-lock interface without a display. It reads and
// writes the same Option.ini with the same rules as the server's options and password dialogs.

#include "AccountStore.h"
#include "DataBackup.h"
#include "SettingsTable.h"
#include "platform/DataFolder.h"
#include "platform/DateTime.h"
#include "platform/FolderLock.h"
#include "platform/IniFile.h"
#include "platform/LocalTime.h"
#include "platform/PasswordHash.h"
#include "platform/PasswordPrompt.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

// Every command ends with one of these as the process status, matching the exit codes the usage
// text promises; a refusal means the command was understood but did not happen.
constexpr int ExitDone = 0;
constexpr int ExitRefused = 1;
constexpr int ExitUsage = 64; // as sysexits' EX_USAGE

const char* const Name = "doorlock-settings";

// Printed whole to standard output for --help, -h or help; it has to stay in step with the
// commands and word counts that run accepts.
const char* const Usage =
    "usage: doorlock-settings [--folder DIR] COMMAND\n"
    "commands:\n"
    "  show                     every setting the server reads, with the value in force; a\n"
    "                           note after '#' tells where another setting decides it, and\n"
    "                           marks the keys kept for the PMS side that this server does\n"
    "                           not use\n"
    "  get SECTION.KEY          one setting's value as Option.ini gives it (no note)\n"
    "  set SECTION.KEY VALUE    writes one setting (the server reads it at its next start)\n"
    "  password                 sets the administrator password: typed twice without echo, or\n"
    "                           from standard input (a line, and optionally the same again)\n"
    "accounts and tokens of the JSON API (in Accounts.ini; roles: desk, audit, admin):\n"
    "  user add NAME --role ROLE [--password-stdin]\n"
    "                           adds an account; the password is typed twice without echo, or\n"
    "                           read as one line from standard input with --password-stdin\n"
    "  user list                every account's name and role\n"
    "  user remove NAME         removes an account\n"
    "  user password NAME [--password-stdin]\n"
    "                           gives an account a new password\n"
    "  token add NAME --role ROLE\n"
    "                           makes a token and prints it once (43 characters, base64url);\n"
    "                           only its hash is kept, so it cannot be shown again\n"
    "  token list               every token's name, role and time of making\n"
    "  token remove NAME        removes a token: requests carrying it are refused\n"
    "backup and restore of the data folder:\n"
    "  backup DIR               copies Client.mdb and KeyJournal.db (consistent while the\n"
    "                           service runs), Option.ini and Accounts.ini into DIR, a new or\n"
    "                           empty folder; DIR appears only once the copy is whole\n"
    "  restore DIR              puts a backup back, with the service stopped; the files it\n"
    "                           replaces are kept in before-restore-TIME in the data folder\n"
    "Names: 1 to 32 letters, digits, '.', '_' or '-', beginning with a letter or a digit; letter\n"
    "case does not tell two names apart. Passwords: at least 8 characters, taken as typed.\n"
    "The folder is the one that holds Option.ini: the program's own folder unless --folder.\n"
    "Exit codes: 0 done, 1 refused, 64 bad arguments.\n";

// Printed after a set and after a restore, since the server reads Option.ini only at its next
// start.
const char* const RestartNotice = "请重新启动程序,以启用设置的参数！";

// The message and a pointer to --help go to standard error; the return value lets a caller end
// with `return usageError(...)` and exit 64.
int usageError(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", Name, message.c_str(), Name);
    return ExitUsage;
}

// Same as usageError but without the --help hint and with status 1, for input that was understood
// and turned down.
int refused(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", Name, message.c_str());
    return ExitRefused;
}

// Walks settingKeys in their order and prints one NAME=VALUE line per key, so the output lists
// every key even when Option.ini lacks it, as far as readSetting gives a value for a missing key.
int show(const IniFile& ini) {
    for (const SettingKey& key : settingKeys()) {
        std::string value;
        if (key.kind == SettingKey::Kind::Password) {
            // The stored form is never shown, hashed or not.
            value = ini.valueExists(key.section, key.key) ? "(set)" : "(default)";
        } else {
            value = readSetting(ini, key);
        }
        // A note after the value, so that a reader is not misled by it; 'get' gives the bare
        // value for scripts.
        std::string note;
        // A non-empty effective value replaces the printed one and the file's value moves into the
        // note; an empty one means the file's value is the one in force.
        if (const EffectiveSetting effective = effectiveSetting(ini, key);
            !effective.value.empty()) {
            note = "  # " + effective.reason + "; Option.ini gives " + value;
            value = effective.value;
        } else if (key.unused) {
            note = "  # read and written back for the PMS side; not used by this server";
        }
        std::printf("%s=%s%s\n", key.name().c_str(), value.c_str(), note.c_str());
    }
    return ExitDone;
}

// Unlike show, no effectiveSetting override is applied: the output is what Option.ini gives, even
// where another setting decides the value in force.
int get(const IniFile& ini, const SettingKey& key) {
    if (key.kind == SettingKey::Kind::Password) {
        return refused(key.name() + " is never shown; 'show' tells whether it is set");
    }
    std::printf("%s\n", readSetting(ini, key).c_str());
    return ExitDone;
}

int set(IniFile& ini, const SettingKey& key, const std::string& value) {
    if (key.kind == SettingKey::Kind::Password) {
        // A usage error (64) here, while get refuses the same key with 1.
        return usageError(key.name() + " is set with the password command");
    }
    std::string stored;
    // An empty result means the value is accepted; `stored` then holds the form to write, which is
    // what gets printed, not the text typed.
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
    // A missing second line is refused at a terminal, while piped input may give the password only
    // once.
    std::optional<std::string> second = readPasswordLine("新密码确认：");
    if (!second) {
        if (inputIsTerminal()) {
            return refused("no password given");
        }
        second = first; // a script may give the password once
    }
    // Trimming both before comparing lets "secret12 " and "secret12" match, and only the trimmed
    // first entry is hashed.
    const std::string pswd = trim(*first);
    if (pswd != trim(*second)) {
        return refused("您两次输入的密码不一致，请重新输入！");
    }
    // Only hashPassword's output reaches the file, never the typed text.
    ini.writeString("SysOption", "Password", hashPassword(pswd));
    std::printf("管理员密码更改成功！ (%s)\n", ini.fileName().c_str());
    return ExitDone;
}

// The accounts and tokens of the JSON API.

const char* const AccountsFile = "Accounts.ini";

// What follows "user add" and the like: the names given and the options.
struct AccountArguments {
    std::vector<std::string> names;
    // Empty until a valid --role is read; a value parseRole rejects throws instead, so an empty
    // role here means --role was not given.
    std::optional<AccountRole> role;
    // The commands check this against the action: add must have --role, every other action must
    // not.
    bool roleGiven = false;
    bool passwordStdin = false;
};

// Scans from args[2], past the command and its action, and keeps every word that does not start
// with "--" as a name, in order; "user add ann --role desk" gives names {"ann"} and role desk. A
// repeated --role keeps the last. Throws invalid_argument, which run turns into a usage error.
AccountArguments parseAccountArguments(const std::vector<std::string>& args) {
    AccountArguments parsed;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--password-stdin") {
            parsed.passwordStdin = true;
        } else if (arg == "--role" || arg.starts_with("--role=")) {
            std::string value;
            if (arg == "--role") {
                // --role as the last word has nothing after it to take.
                if (i + 1 == args.size()) {
                    throw std::invalid_argument("--role needs a value: desk, audit or admin");
                }
                value = args[++i];
            } else {
                // "--role=audit" gives "audit"; "--role=" gives an empty value that parseRole is
                // left to judge.
                value = arg.substr(std::string("--role=").size());
            }
            parsed.role = parseRole(value);
            parsed.roleGiven = true;
            if (!parsed.role) {
                throw std::invalid_argument("'" + value + "' is no role: desk, audit or admin");
            }
        } else if (arg.starts_with("--")) {
            throw std::invalid_argument("unknown option '" + arg + "'");
        } else {
            parsed.names.push_back(arg);
        }
    }
    return parsed;
}

// The local time with its UTC offset, as the token list shows it: "2026-12-15T22:52:00+01:00".
std::string nowWithOffset() {
    const int64_t now = std::time(nullptr);
    const std::tm local = localTime(now);
    // The offset in whole minutes: 19800 s east gives 330, printed "+05:30"; -12600 s gives -210,
    // and labs turns it into 210, printed "-03:30".
    const long offsetMinutes = static_cast<long>(localOffsetSeconds(now) / 60);
    const long distance = std::labs(offsetMinutes);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, offsetMinutes < 0 ? '-' : '+', distance / 60,
                  distance % 60);
    return text;
}

// A new password: one line from standard input with --password-stdin, else typed twice on the
// terminal without echo. Taken as typed, blanks included (the sign-in form sends it that way).
// Nothing, with the message printed, when it is refused.
std::optional<std::string> newPassword(const std::string& name, bool fromStdin, int& exitCode) {
    std::string first;
    if (fromStdin) {
        // getline drops the '\n' only, so a CRLF line end leaves a '\r' that is stripped next.
        if (!std::getline(std::cin, first)) {
            exitCode = refused("no password given on standard input");
            return std::nullopt;
        }
        if (!first.empty() && first.back() == '\r') {
            first.pop_back();
        }
    } else {
        // Prompting needs a terminal; piped input without --password-stdin is a usage error (64)
        // rather than a refusal.
        if (!inputIsTerminal()) {
            exitCode = usageError("standard input is not a terminal: give --password-stdin to "
                                  "read the password from it");
            return std::nullopt;
        }
        const std::optional<std::string> typed = readPasswordLine("Password for " + name + ": ");
        if (!typed) {
            exitCode = refused("no password given");
            return std::nullopt;
        }
        first = *typed;
    }
    // The rules are checked after the first entry, so a password that breaks them is refused
    // before it is asked for again.
    if (const std::string problem = AccountStore::checkPassword(first); !problem.empty()) {
        exitCode = refused(problem);
        return std::nullopt;
    }
    // Only the typed path is confirmed, and the comparison is exact, with no trim as in
    // password().
    if (!fromStdin) {
        const std::optional<std::string> again = readPasswordLine("The same again: ");
        if (!again || *again != first) {
            exitCode = refused("the two passwords differ; nothing was changed");
            return std::nullopt;
        }
    }
    return first;
}

// Reads the file again under the folder's lock, applies the change and writes the file, so that
// a change made meanwhile by another run is kept.
template <typename Change> void changeAccounts(const std::string& folder, Change change) {
    // Held from the fresh read through save; if change throws, save is never reached and the file
    // stays as it was, and the lock is released on the way out either way.
    FolderLock lock(folder);
    AccountStore store(folder + AccountsFile);
    change(store);
    store.save();
}

int userCommand(const std::vector<std::string>& args, const std::string& folder) {
    const std::string& action = args[1];
    const AccountArguments parsed = parseAccountArguments(args);
    // list takes no name; add, password and remove take exactly one.
    const std::size_t names = action == "list" ? 0 : 1;
    if (parsed.names.size() != names) {
        throw std::invalid_argument("wrong number of arguments for 'user " + action + "'");
    }
    if (parsed.roleGiven != (action == "add")) {
        throw std::invalid_argument(action == "add" ? "'user add' needs --role desk|audit|admin"
                                                    : "--role belongs to 'user add' only");
    }
    if (parsed.passwordStdin && action != "add" && action != "password") {
        throw std::invalid_argument("--password-stdin belongs to 'user add' and "
                                    "'user password' only");
    }
    // Read without the lock: it serves list, the early checks and the file name printed, while
    // every change goes through changeAccounts on a read of its own.
    const AccountStore store(folder + AccountsFile);
    if (action == "list") {
        const std::vector<UserListing> users = store.users();
        for (const UserListing& user : users) {
            // "-" where the time is not known: an account made before times were kept.
            std::printf("%s %s %s\n", user.name.c_str(), std::string(roleName(user.role)).c_str(),
                        user.created.empty() ? "-" : user.created.c_str());
        }
        if (users.empty()) {
            std::fprintf(stderr, "no account (%s)\n", store.fileName().c_str());
        }
        return ExitDone;
    }
    const std::string& name = parsed.names[0];
    int exitCode = ExitRefused;
    if (action == "add") {
        // Refused before a password is asked for, and once more under the lock.
        if (const std::string problem = store.newNameProblem(name); !problem.empty()) {
            return refused(problem);
        }
        const std::optional<std::string> password =
            newPassword(name, parsed.passwordStdin, exitCode);
        if (!password) {
            return exitCode;
        }
        // The role was checked present above, as roleGiven is true for add, so dereferencing it is
        // safe here.
        changeAccounts(folder, [&](AccountStore& s) {
            s.addUser(name, *parsed.role, *password, nowWithOffset());
        });
        std::printf("account '%s' (%s) added (%s)\n", name.c_str(),
                    std::string(roleName(*parsed.role)).c_str(), store.fileName().c_str());
        return ExitDone;
    }
    if (action == "password") {
        // Checked before the password is asked for, so a wrong name costs no typing.
        if (!store.hasUser(name)) {
            return refused("no account named '" + name + "'");
        }
        const std::optional<std::string> password =
            newPassword(name, parsed.passwordStdin, exitCode);
        if (!password) {
            return exitCode;
        }
        changeAccounts(folder, [&](AccountStore& s) { s.setPassword(name, *password); });
        std::printf("password of '%s' changed (%s)\n", name.c_str(), store.fileName().c_str());
        return ExitDone;
    }
    // Only remove is left here, since accountCommand passes user actions add, list, remove and
    // password only.
    changeAccounts(folder, [&](AccountStore& s) { s.removeUser(name); });
    std::printf("account '%s' removed (%s)\n", name.c_str(), store.fileName().c_str());
    return ExitDone;
}

int tokenCommand(const std::vector<std::string>& args, const std::string& folder) {
    const std::string& action = args[1];
    const AccountArguments parsed = parseAccountArguments(args);
    const std::size_t names = action == "list" ? 0 : 1;
    if (parsed.names.size() != names) {
        throw std::invalid_argument("wrong number of arguments for 'token " + action + "'");
    }
    if (parsed.roleGiven != (action == "add")) {
        throw std::invalid_argument(action == "add" ? "'token add' needs --role desk|audit|admin"
                                                    : "--role belongs to 'token add' only");
    }
    // Any --password-stdin is refused, whatever the action.
    if (parsed.passwordStdin) {
        throw std::invalid_argument("a token has no password");
    }
    const std::string file = folder + AccountsFile;
    if (action == "list") {
        // Read without the lock, as the list changes nothing.
        const std::vector<TokenListing> tokens = AccountStore(file).tokens();
        for (const TokenListing& token : tokens) {
            std::printf("%s %s %s\n", token.name.c_str(), std::string(roleName(token.role)).c_str(),
                        token.created.c_str());
        }
        if (tokens.empty()) {
            std::fprintf(stderr, "no token (%s)\n", file.c_str());
        }
        return ExitDone;
    }
    const std::string& name = parsed.names[0];
    if (action == "add") {
        std::string token;
        // The token is captured from inside the change and printed only after changeAccounts
        // returns, that is after save succeeded; a failed save throws before any token is shown.
        changeAccounts(folder, [&](AccountStore& s) {
            token = s.addToken(name, *parsed.role, nowWithOffset());
        });
        // The token alone on standard output, so that a script can take it; the rest to
        // standard error. Only its hash is kept: this is the one time it is seen.
        std::printf("%s\n", token.c_str());
        // Flushed so that the token reaches standard output before the message on standard error,
        // which helps when both go to one terminal.
        std::fflush(stdout);
        std::fprintf(stderr,
                     "token '%s' (%s) added (%s); it is shown this once and cannot be shown "
                     "again\n",
                     name.c_str(), std::string(roleName(*parsed.role)).c_str(), file.c_str());
        return ExitDone;
    }
    changeAccounts(folder, [&](AccountStore& s) { s.removeToken(name); });
    std::printf("token '%s' removed (%s)\n", name.c_str(), file.c_str());
    return ExitDone;
}

int accountCommand(const std::vector<std::string>& args, const std::string& folder) {
    const std::string& command = args[0];
    // Checked here, before any subcommand reads args[1].
    if (args.size() < 2) {
        throw std::invalid_argument("'" + command + "' needs add, list, remove" +
                                    (command == "user" ? ", password" : ""));
    }
    const std::string& action = args[1];
    // Only the account rule and store errors become refusals (1); invalid_argument from the
    // argument checks passes up to run and becomes a usage error (64).
    try {
        if (command == "user" &&
            (action == "add" || action == "list" || action == "remove" || action == "password")) {
            return userCommand(args, folder);
        }
        if (command == "token" && (action == "add" || action == "list" || action == "remove")) {
            return tokenCommand(args, folder);
        }
    } catch (const AccountRuleError& error) {
        return refused(error.what());
    } catch (const AccountStoreError& error) {
        return refused(std::string(error.what()) + "; nothing was changed");
    }
    // Reached for an action the command does not have, such as "token password", after nothing was
    // done.
    throw std::invalid_argument("unknown command '" + command + " " + action + "'");
}

// Any command other than "backup" is taken as restore; run passes only these two.
int backupCommand(const std::string& command, const std::string& dir, const std::string& folder) {
    const DataBackup backup(folder);
    try {
        if (command == "backup") {
            backup.Backup(dir);
            std::printf("backup of %s written to %s\n", folder.c_str(), dir.c_str());
            return ExitDone;
        }
        const std::string aside = backup.Restore(dir);
        // The folder ends with its separator, so folder followed by aside gives the whole path of
        // the before-restore folder.
        std::printf("backup %s restored into %s (the files it replaced are in %s%s)\n%s\n",
                    dir.c_str(), folder.c_str(), folder.c_str(), aside.c_str(), RestartNotice);
        return ExitDone;
    } catch (const BackupError& error) {
        // The suffix tells which of the two had nothing happen, as BackupError promises the data
        // folder is untouched.
        return refused(std::string(error.what()) +
                       (command == "backup" ? "; no backup was written" : "; nothing was changed"));
    }
}

int run(const std::vector<std::string>& args, const std::string& folder) {
    if (args.empty()) {
        return usageError("no command given");
    }
    const std::string& command = args[0];
    // Help is answered before Option.ini is looked at, with the data folder still needing to be
    // known.
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(Usage, stdout);
        return ExitDone;
    }
    // Made for every command past help, the account and backup ones included, though only show,
    // get, set and password use it.
    IniFile ini(folder + "Option.ini");
    // An unknown key throws invalid_argument, caught below as a usage error, so "get foo" exits
    // 64.
    const auto keyOf = [](const std::string& name) {
        const SettingKey* key = findSettingKey(name);
        if (key == nullptr) {
            throw std::invalid_argument("'" + name + "' is no setting; 'show' lists them");
        }
        return key;
    };
    try {
        // Each command is matched together with its word count; a known command given the wrong
        // count falls out of the try and gets the message after it.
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
        if ((command == "backup" || command == "restore") && args.size() == 2) {
            return backupCommand(command, args[1], folder);
        }
        // Any word count: accountCommand and its subcommands check their own arguments.
        if (command == "user" || command == "token") {
            return accountCommand(args, folder);
        }
    } catch (const std::invalid_argument& error) {
        return usageError(error.what());
    }
    // Known commands whose word count did not match; every other word is an unknown command.
    if (command == "show" || command == "get" || command == "set" || command == "password" ||
        command == "backup" || command == "restore") {
        return usageError("wrong number of arguments for '" + command + "'");
    }
    return usageError("unknown command '" + command + "'");
}

} // namespace

int main(int argc, char* argv[]) {
    // A false result ends the run with status 1 before any command is looked at.
    if (!useFolderOption(argc, argv)) {
        return ExitRefused;
    }
    try {
        // An exception not turned into an exit code further in, such as FolderLock's "Cannot lock"
        // or a failed write, ends as a refusal (1).
        return run(std::vector<std::string>(argv + 1, argv + argc), dataFolder());
    } catch (const std::exception& error) {
        // "Unable to write to <path>" and the like.
        return refused(error.what());
    }
}
