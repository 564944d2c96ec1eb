// doorlock-settings' accounts and tokens: the real program on a temporary data folder, and what
// the account store that the server uses then reads from the same Accounts.ini.

#include "AccountStore.h"
#include "ServerProcess.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class AccountsTool : public ::testing::Test {
protected:
    // Every command gets "--folder" and this test's data folder ahead of its own arguments, so the
    // program reads and writes only the fixture's files. The optional input is handed to
    // runProgramWithInput, which gives the program its piped input.
    ServerProcess::ProgramResult run(const std::vector<std::string>& args,
                                     const std::optional<std::string>& input = std::nullopt) {
        std::vector<std::string> all{"--folder", m_folder.path()};
        all.insert(all.end(), args.begin(), args.end());
        return runProgramWithInput(std::string(DOORLOCK_PROGRAM_FOLDER) + "doorlock-settings", all,
                                   input);
    }
    // Because ASSERT_EQ sits in a helper, a nonzero exit code ends only this helper, not the
    // calling test. The test goes on after the failure is recorded.
    void runOk(const std::vector<std::string>& args,
               const std::optional<std::string>& input = std::nullopt) {
        const auto result = run(args, input);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    // Runs the program on a terminal of its own (a pseudo-terminal) and answers each prompt in
    // turn with its line, as a person typing would. What the terminal showed and the exit code.
    ServerProcess::ProgramResult runOnTerminal(const std::vector<std::string>& args,
                                               const std::vector<std::string>& prompts,
                                               const std::vector<std::string>& lines) {
        std::vector<std::string> all{std::string(DOORLOCK_PROGRAM_FOLDER) + "doorlock-settings",
                                     "--folder", m_folder.path()};
        all.insert(all.end(), args.begin(), args.end());
        // The argv pointers point into the strings of `all`, so `all` must stay alive and
        // unchanged until execv. The trailing nullptr ends the list as execv requires.
        std::vector<char*> argv;
        for (std::string& arg : all) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        int terminal = -1;
        // forkpty makes the child's standard input, output and error the far side of a new
        // pseudo-terminal, so the program sees a real terminal and may switch off echo. The parent
        // reads and writes through the descriptor left in `terminal`.
        const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
        // In the child, execv replaces the process. If it fails, _exit(127) leaves without running
        // the test framework's exit handlers a second time.
        if (child == 0) {
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ServerProcess::ProgramResult result;
        if (child < 0) {
            ADD_FAILURE() << "forkpty failed";
            return result;
        }
        // `answered` counts the prompts replied to. `seen` is the offset just past the last
        // matched prompt, so each prompt must appear after the previous one. For example, once
        // "Password for alice: " is found at offset 0, `seen` becomes 20 and "The same again: " is
        // only looked for from there on.
        std::size_t answered = 0;
        std::size_t seen = 0;
        // The 30-second deadline bounds the loop when a prompt never appears or the program hangs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            // A prompt already in the output is answered before anything more is read. The line
            // plus "\n" stands for typing and pressing Enter, and `continue` checks again at once
            // for the next prompt.
            if (answered < prompts.size() &&
                result.output.find(prompts[answered], seen) != std::string::npos) {
                seen = result.output.find(prompts[answered], seen) + prompts[answered].size();
                const std::string line = lines[answered++] + "\n";
                EXPECT_EQ(::write(terminal, line.data(), line.size()),
                          static_cast<ssize_t>(line.size()));
                continue;
            }
            // Polling 100 ms at a time lets the loop look at the deadline regularly, even when the
            // program prints nothing.
            pollfd ready{terminal, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) {
                continue;
            }
            char buffer[512];
            const ssize_t got = ::read(terminal, buffer, sizeof buffer);
            if (got <= 0) {
                break; // the program has ended and closed the terminal
            }
            result.output.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(terminal);
        int status = 0;
        // The terminal closes as the program exits; give it a moment to be done.
        pid_t ended = 0;
        // This waits up to 100 times 50 ms, five seconds in all, for the child to be reaped after
        // the terminal is closed.
        for (int i = 0; i < 100 && (ended = ::waitpid(child, &status, WNOHANG)) == 0; ++i) {
            ::usleep(50'000);
        }
        // A child still running after five seconds is killed and reaped, so no stray process
        // outlives the test.
        if (ended == 0) {
            ADD_FAILURE() << "the program did not end: " << result.output;
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        // A child ended by a signal, such as the SIGKILL above, reports -1 instead of an exit
        // code.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Fewer answers than prompts means a prompt never showed up before the program ended or
        // the deadline passed.
        EXPECT_EQ(answered, prompts.size()) << result.output;
        return result;
    }
    std::string accounts() const { return m_folder.file("Accounts.ini"); }
    std::string optionIni() const { return m_folder.file("Option.ini"); }

    TempFolder m_folder;
};

} // namespace

// Three accounts are added, giving the options in different orders and "--role=desk" in its joined
// form. All three must then be listed and verified, and the file and listing must hold none of the
// passwords.
TEST_F(AccountsTool, accountsAreAddedListedChangedAndRemovedAndOnlyTheirHashesKept) {
    runOk({"user", "add", "alice", "--role", "admin", "--password-stdin"}, "Alice-Geheim 1\n");
    runOk({"user", "add", "Desk.2", "--role=desk", "--password-stdin"}, "front-desk-pw\n");
    runOk({"user", "add", "auditor", "--password-stdin", "--role", "audit"}, "审计员的密码很长\n");

    // Accounts.ini must be readable and writable by its owner alone, both after the adds and again
    // after the change and removal below.
    struct stat st {};
    ASSERT_EQ(::stat(accounts().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto listed = run({"user", "list"});
    EXPECT_EQ(listed.exitCode, 0);
    // Each account with the local time it was made.
    const std::string made = R"( \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d\n)";
    // The listing must match the whole output, so the accounts appear in the order they were added
    // and nothing else is printed.
    EXPECT_TRUE(std::regex_match(listed.output, std::regex("alice admin" + made + "Desk\\.2 desk" +
                                                           made + "auditor audit" + made)))
        << listed.output;
    // "审计员" is the start of the third password, so even a partial leak of it is caught.
    for (const char* secret : {"Alice-Geheim", "front-desk-pw", "审计员"}) {
        EXPECT_EQ(readFile(accounts()).find(secret), std::string::npos) << secret;
        EXPECT_EQ(listed.output.find(secret), std::string::npos) << secret;
    }
    {
        // AccountStore reads the same Accounts.ini the server reads. "desk.2" verifying for the
        // account added as "Desk.2" shows that names match without regard to case.
        const AccountStore store(accounts());
        EXPECT_EQ(store.verifyPassword("alice", "Alice-Geheim 1"), AccountRole::Admin);
        EXPECT_EQ(store.verifyPassword("desk.2", "front-desk-pw"), AccountRole::Desk);
        EXPECT_EQ(store.verifyPassword("auditor", "审计员的密码很长"), AccountRole::Audit);
        EXPECT_FALSE(store.verifyPassword("alice", "front-desk-pw"));
        EXPECT_FALSE(store.verifyPassword("mallory", "Alice-Geheim 1"));
    }

    // The name is given as "ALICE" and the password ends in "\r\n". Verification below succeeds
    // with "Alice-Neu-2", so the carriage return is not kept as part of the password.
    runOk({"user", "password", "ALICE", "--password-stdin"}, "Alice-Neu-2\r\n");
    runOk({"user", "remove", "desk.2"});
    const std::string left = run({"user", "list"}).output;
    EXPECT_TRUE(std::regex_match(left, std::regex("alice admin" + made + "auditor audit" + made)))
        << left;
    const AccountStore store(accounts());
    EXPECT_FALSE(store.verifyPassword("alice", "Alice-Geheim 1"));
    EXPECT_EQ(store.verifyPassword("alice", "Alice-Neu-2"), AccountRole::Admin);
    EXPECT_FALSE(store.verifyPassword("Desk.2", "front-desk-pw"));
    ASSERT_EQ(::stat(accounts().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AccountsTool, onATerminalThePasswordIsTypedTwiceAndNeverShown) {
    const auto added = runOnTerminal({"user", "add", "alice", "--role", "desk"},
                                     {"Password for alice: ", "The same again: "},
                                     {"typed-secret", "typed-secret"});
    EXPECT_EQ(added.exitCode, 0) << added.output;
    // The typed password is sent to the terminal but must never show in what the terminal
    // displays.
    EXPECT_EQ(added.output.find("typed-secret"), std::string::npos) << added.output; // no echo
    EXPECT_EQ(AccountStore(accounts()).verifyPassword("alice", "typed-secret"), AccountRole::Desk);

    const std::string before = readFile(accounts());
    // Different second entries make the program exit 1 and leave the file as it was.
    const auto differing =
        runOnTerminal({"user", "password", "alice"}, {"Password for alice: ", "The same again: "},
                      {"new-secret-1", "new-secret-2"});
    EXPECT_EQ(differing.exitCode, 1);
    EXPECT_NE(differing.output.find("the two passwords differ; nothing was changed"),
              std::string::npos)
        << differing.output;
    // A password the rules refuse is refused before it is asked for again.
    const auto tooShort =
        runOnTerminal({"user", "password", "alice"}, {"Password for alice: "}, {"short"});
    EXPECT_EQ(tooShort.exitCode, 1);
    EXPECT_NE(tooShort.output.find("shorter than 8 characters"), std::string::npos);
    // Only one prompt is listed for the too-short case. Had the program asked "The same again",
    // that text would appear here and this check would fail.
    EXPECT_EQ(tooShort.output.find("The same again"), std::string::npos);
    EXPECT_EQ(readFile(accounts()), before);
}

TEST_F(AccountsTool, aTokenIsPrintedOnceAndOnlyItsHashIsKept) {
    const auto added = run({"token", "add", "monitoring", "--role", "audit"});
    ASSERT_EQ(added.exitCode, 0) << added.output;
    // Standard output holds the token alone, written before the note on standard error.
    const std::string token = added.output.substr(0, added.output.find('\n'));
    // 43 characters from the URL-safe base64 alphabet hold 32 bytes (32 × 8 / 6 ≈ 42.7, rounded up
    // to 43) with no padding.
    ASSERT_EQ(token.size(), 43u) << added.output;
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                      "0123456789-_"),
              std::string::npos);
    EXPECT_EQ(readFile(accounts()).find(token), std::string::npos);

    const auto listed = run({"token", "list"});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.output.find(token), std::string::npos);
    // The "20" is the start of the year in the creation time that follows the name and role.
    EXPECT_TRUE(listed.output.starts_with("monitoring audit 20")) << listed.output;
    // Tokens live in the same file but must not show up among the user accounts.
    EXPECT_EQ(run({"user", "list"}).output.find("monitoring"), std::string::npos);

    {
        const AccountStore store(accounts());
        const auto identity = store.verifyToken(token);
        ASSERT_TRUE(identity);
        EXPECT_EQ(identity->name, "monitoring");
        EXPECT_EQ(identity->role, AccountRole::Audit);
        std::string changed = token;
        // Setting index 10 to 'x', or to 'y' when it already is 'x', always yields a token one
        // character off.
        changed[10] = changed[10] == 'x' ? 'y' : 'x';
        EXPECT_FALSE(store.verifyToken(changed));
    }
    const std::string second = run({"token", "add", "pms", "--role", "desk"}).output;
    EXPECT_EQ(second.find(token), std::string::npos); // a new token each time

    // "Monitoring" removes the token named "monitoring", so token names also match without regard
    // to case.
    runOk({"token", "remove", "Monitoring"});
    EXPECT_FALSE(AccountStore(accounts()).verifyToken(token));
    EXPECT_TRUE(run({"token", "list"}).output.starts_with("pms desk "));
}

TEST_F(AccountsTool, refusalsSayWhyAndChangeNothing) {
    runOk({"user", "add", "alice", "--role", "desk", "--password-stdin"}, "first-password\n");
    runOk({"token", "add", "robot", "--role", "desk"});
    const std::string before = readFile(accounts());
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> input;
        int exitCode;
        const char* message;
    };
    // Refusals by the rules exit with 1. Usage errors exit with 64, the sysexits value for wrong
    // usage.
    const std::vector<Case> cases = {
        {{"user", "add", "Alice", "--role", "admin", "--password-stdin"},
         "second-password\n",
         1,
         "the name 'alice' is taken by an account"},
        {{"token", "add", "ALICE", "--role", "desk"}, std::nullopt, 1, "taken by an account"},
        {{"user", "add", "robot", "--role", "desk", "--password-stdin"},
         "second-password\n",
         1,
         "the name 'robot' is taken by a token"},
        {{"user", "add", "bob smith", "--role", "desk", "--password-stdin"},
         "second-password\n",
         1,
         "'bob smith' is no valid name"},
        {{"token", "add", std::string(33, 'x'), "--role", "desk"},
         std::nullopt,
         1,
         "is longer than 32 characters"},
        {{"user", "add", "bob", "--role", "desk", "--password-stdin"},
         "\n",
         1,
         "the password is empty"},
        {{"user", "add", "bob", "--role", "desk", "--password-stdin"}, "", 1, "no password given"},
        {{"user", "add", "bob", "--role", "desk", "--password-stdin"},
         "1234567\n",
         1,
         "shorter than 8 characters"},
        {{"user", "password", "alice", "--password-stdin"}, "\n", 1, "the password is empty"},
        {{"user", "password", "bob", "--password-stdin"},
         "second-password\n",
         1,
         "no account named 'bob'"},
        {{"user", "remove", "robot"}, std::nullopt, 1, "no account named 'robot'"},
        {{"token", "remove", "alice"}, std::nullopt, 1, "no token named 'alice'"},
        // Not a terminal and no --password-stdin: nothing is read from the pipe.
        {{"user", "add", "bob", "--role", "desk"},
         "second-password\n",
         64,
         "give --password-stdin"},
        {{"user", "add", "bob", "--password-stdin"},
         "second-password\n",
         64,
         "'user add' needs --role"},
        {{"user", "add", "bob", "--role", "root", "--password-stdin"},
         "second-password\n",
         64,
         "'root' is no role: desk, audit or admin"},
        {{"token", "add", "t", "--role"}, std::nullopt, 64, "--role needs a value"},
        {{"token", "add", "t", "--role", "desk", "--password-stdin"},
         std::nullopt,
         64,
         "a token has no password"},
        {{"user", "list", "--verbose"}, std::nullopt, 64, "unknown option '--verbose'"},
        {{"user", "remove"}, std::nullopt, 64, "wrong number of arguments for 'user remove'"},
        {{"token", "show", "robot"}, std::nullopt, 64, "unknown command 'token show'"},
        {{"user"}, std::nullopt, 64, "'user' needs add, list, remove, password"},
    };
    // For each case, the exit code and message must match, the piped password must never be
    // echoed, and Accounts.ini must stay byte for byte as before.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto result = run(c.args, c.input);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("second-password"), std::string::npos);
        EXPECT_EQ(readFile(accounts()), before);
    }
}

TEST_F(AccountsTool, aMalformedFileIsNamedWithItsLineAndNeverRewritten) {
    const std::string content = "# edited by hand\n"
                                "user alice desk $argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA\n"
                                "user bob Desk $argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA\n";
    writeFile(accounts(), content);
    const std::vector<std::vector<std::string>> commands = {
        {"user", "list"},
        {"token", "list"},
        {"user", "add", "carol", "--role", "desk", "--password-stdin"},
        {"user", "password", "alice", "--password-stdin"},
        {"user", "remove", "alice"},
        {"token", "add", "robot", "--role", "desk"},
    };
    // Even the listing commands fail with exit 1 and name the file and line. The same input goes
    // to every command, including ones that never read it.
    for (const auto& args : commands) {
        SCOPED_TRACE(testing::PrintToString(args));
        const auto result = run(args, std::string("carols-password\n"));
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.output.find(accounts() + ":3: 'Desk' is no role (desk, audit or admin)"),
                  std::string::npos)
            << result.output;
        EXPECT_EQ(readFile(accounts()), content);
    }
}

TEST_F(AccountsTool, aHotelWithoutAccountsGetsNoFileAndItsOptionIniStaysAsItWas) {
    // Setting a value first makes Option.ini exist, so it can be compared afterwards.
    runOk({"set", "SysOption.DoorlockPortNo", "9000"});
    const std::string option = readFile(optionIni());
    for (const std::vector<std::string>& args : {std::vector<std::string>{"user", "list"},
                                                 {"token", "list"},
                                                 {"show"},
                                                 {"user", "remove", "alice"},
                                                 {"token", "remove", "robot"}}) {
        // These results are ignored; several are bound to fail. What matters is only that no file
        // is created or changed.
        run(args);
    }
    // A password refused as too short must not leave an empty Accounts.ini behind.
    run({"user", "add", "alice", "--role", "desk", "--password-stdin"}, "short\n");
    EXPECT_FALSE(fileExists(accounts()));
    EXPECT_EQ(readFile(optionIni()), option);

    // Accounts added later go to their own file; Option.ini still stays byte for byte.
    runOk({"user", "add", "alice", "--role", "desk", "--password-stdin"}, "alice-password\n");
    runOk({"token", "add", "robot", "--role", "audit"});
    EXPECT_TRUE(fileExists(accounts()));
    EXPECT_EQ(readFile(optionIni()), option);
    const auto shown = run({"show"});
    // "show" covers the settings only; the account names must not appear in its output.
    EXPECT_EQ(shown.output.find("alice"), std::string::npos);
}
