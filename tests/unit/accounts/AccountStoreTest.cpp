// The account store on real files: what it keeps, what it refuses, and what a file that it did
// not write does to it.

#include "AccountStore.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace {

// A creation time with a UTC offset, passed to every addUser and addToken call that is not itself
// about creation times, and expected back unchanged as a token's created field.
const char* const Created = "2026-12-15T22:52:00+01:00";

// Each test gets a fresh TempFolder, so the accounts file named by path() never exists when a test
// begins.
class AccountStoreTest : public ::testing::Test {
protected:
    std::string path() const { return m_folder.file("Accounts.ini"); }

    // Holds Accounts.ini and, in the creation-time test, the side file Accounts.created beside it.
    TempFolder m_folder;
};

// Runs change and returns the what() text of any std::exception it throws, or "(not refused)" when
// it returns normally; callers search that text for an expected fragment, so a change that is
// wrongly accepted fails the search instead of ending the test.
std::string messageOf(const std::function<void()>& change) {
    try {
        change();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(not refused)";
}

} // namespace

// Opening a store on a missing file gives no users and no tokens, so every check fails; the
// constructor does not create the file, which is still absent at the end.
TEST_F(AccountStoreTest, missingFileHoldsNoAccountAndNothingMakesOne) {
    const AccountStore store(path());
    EXPECT_TRUE(store.users().empty());
    EXPECT_TRUE(store.tokens().empty());
    EXPECT_FALSE(store.verifyPassword("admin", "whatever-1"));
    EXPECT_FALSE(store.verifyToken("anything"));
    EXPECT_FALSE(fileExists(path()));
}

// One store adds three accounts and a token and saves them. The file is then checked for its
// permissions and for the absence of every secret. A second store reads the file back and checks
// each name, role and secret.
TEST_F(AccountStoreTest, accountsAndTokensSurviveTheFileAndOnlyTheirSecretsOpenThem) {
    std::string token;
    {
        AccountStore store(path());
        store.addUser("Alice", AccountRole::Admin, "correct horse", Created);
        store.addUser("desk.1", AccountRole::Desk, "Front-Desk-42", Created);
        store.addUser("auditor_x", AccountRole::Audit, "密码密码密码密码", Created);
        token = store.addToken("monitoring", AccountRole::Audit, Created);
        store.save();
    }
    // Only the owner's read and write bits may be set: 0600, nothing for group or others.
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string content = readFile(path());
    // The Chinese password is searched for by its first half, so even a partial plain copy in the
    // file is caught.
    for (const std::string& secret : {std::string("correct horse"), std::string("Front-Desk-42"),
                                      std::string("密码密码"), token}) {
        EXPECT_EQ(content.find(secret), std::string::npos) << secret;
    }

    const AccountStore store(path());
    const auto users = store.users();
    // users() lists the accounts in the order they were added: Alice, desk.1, then auditor_x.
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[0].name, "Alice");
    EXPECT_EQ(users[0].role, AccountRole::Admin);
    EXPECT_EQ(users[1].role, AccountRole::Desk);
    EXPECT_EQ(users[2].role, AccountRole::Audit);
    const auto tokens = store.tokens();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].name, "monitoring");
    EXPECT_EQ(tokens[0].role, AccountRole::Audit);
    EXPECT_EQ(tokens[0].created, Created);

    EXPECT_EQ(store.verifyPassword("Alice", "correct horse"), AccountRole::Admin);
    // Names are matched without regard to letter case; the stored spelling "Alice" is kept, as the
    // check on users[0].name shows.
    EXPECT_EQ(store.verifyPassword("alice", "correct horse"), AccountRole::Admin); // letter case
    EXPECT_EQ(store.verifyPassword("auditor_x", "密码密码密码密码"), AccountRole::Audit);
    // Passwords are compared exactly: a change of case, a trailing blank or an empty password each
    // fail.
    EXPECT_FALSE(store.verifyPassword("Alice", "Correct horse"));
    EXPECT_FALSE(store.verifyPassword("Alice", "correct horse "));
    EXPECT_FALSE(store.verifyPassword("Alice", ""));
    EXPECT_FALSE(store.verifyPassword("Bob", "correct horse"));
    EXPECT_FALSE(store.verifyPassword("monitoring", token)); // a token is no password

    const auto identity = store.verifyToken(token);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->name, "monitoring");
    EXPECT_EQ(identity->role, AccountRole::Audit);
    // Changes one character at the start, the middle and the end; for a 43-character token these
    // are indices 0, 21 and 42. An 'A' becomes 'B' and anything else becomes 'A', so each copy
    // really differs from the token.
    for (std::size_t i : {std::size_t{0}, token.size() / 2, token.size() - 1}) {
        std::string changed = token;
        changed[i] = changed[i] == 'A' ? 'B' : 'A';
        EXPECT_FALSE(store.verifyToken(changed)) << i;
    }
    // A shortened token, a lengthened token and the empty string are each refused.
    EXPECT_FALSE(store.verifyToken(token.substr(1)));
    EXPECT_FALSE(store.verifyToken(token + "A"));
    EXPECT_FALSE(store.verifyToken(""));
}

TEST_F(AccountStoreTest, tokensAre256RandomBitsInBase64Url) {
    AccountStore store(path());
    const std::string first = store.addToken("one", AccountRole::Desk, Created);
    const std::string second = store.addToken("two", AccountRole::Desk, Created);
    for (const std::string& token : {first, second}) {
        // 32 bytes in base64 need 32 × 4 / 3 = 42.67 characters, rounded up to 43, because no '='
        // padding is added.
        EXPECT_EQ(token.size(), 43u); // 32 bytes, no padding
        EXPECT_TRUE(std::all_of(token.begin(), token.end(), [](char c) {
            // The base64url alphabet is letters, digits, '-' and '_'.
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
        })) << token;
    }
    // No save happens in this test, so verifyToken finds the token in the store's memory.
    EXPECT_NE(first, second);
    EXPECT_EQ(store.verifyToken(second)->name, "two");
}

TEST_F(AccountStoreTest, changesAndRemovalsTakeEffectAfterTheFile) {
    std::string keep;
    std::string gone;
    {
        AccountStore store(path());
        store.addUser("alice", AccountRole::Desk, "first-password", Created);
        store.addUser("bob", AccountRole::Desk, "bobs-password", Created);
        keep = store.addToken("keep", AccountRole::Desk, Created);
        gone = store.addToken("gone", AccountRole::Admin, Created);
        store.save();
    }
    {
        AccountStore store(path());
        // "ALICE" and "Gone" differ in case from the stored names "alice" and "gone"; setPassword
        // and removeToken still find them.
        store.setPassword("ALICE", "second-password");
        store.removeUser("bob");
        store.removeToken("Gone");
        store.save();
    }
    const AccountStore store(path());
    EXPECT_FALSE(store.verifyPassword("alice", "first-password"));
    EXPECT_EQ(store.verifyPassword("alice", "second-password"), AccountRole::Desk);
    EXPECT_FALSE(store.verifyPassword("bob", "bobs-password"));
    EXPECT_EQ(store.users().size(), 1u);
    EXPECT_TRUE(store.verifyToken(keep));
    EXPECT_FALSE(store.verifyToken(gone));
    EXPECT_EQ(store.tokens().size(), 1u);
}

// Every case below must be refused, and after all of them the store must hold exactly what it held
// before: one account, one token, and alice's first password.
TEST_F(AccountStoreTest, refusesNamesAndPasswordsByItsRulesAndChangesNothing) {
    AccountStore store(path());
    store.addUser("alice", AccountRole::Desk, "first-password", Created);
    store.addToken("robot", AccountRole::Desk, Created);
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* message;
    };
    // The names are checked for emptiness, length above 32, blanks, a leading dash, non-ASCII
    // letters and line breaks. Accounts and tokens share one namespace without regard to case, and
    // the message gives the stored spelling ('alice', 'robot'), not the attempted one. Passwords
    // count characters, not bytes: seven Chinese characters are 21 UTF-8 bytes and are still too
    // short.
    const Case cases[] = {
        {"empty name", [&] { store.addUser("", AccountRole::Desk, "password-1", Created); },
         "a name must not be empty"},
        {"33 characters",
         [&] { store.addUser(std::string(33, 'a'), AccountRole::Desk, "password-1", Created); },
         "is longer than 32 characters"},
        {"a blank", [&] { store.addUser("bob smith", AccountRole::Desk, "password-1", Created); },
         "'bob smith' is no valid name"},
        {"leading dash", [&] { store.addToken("-x", AccountRole::Desk, Created); },
         "'-x' is no valid name"},
        {"a non-ASCII letter",
         [&] { store.addUser("zoë", AccountRole::Desk, "password-1", Created); },
         "is no valid name"},
        {"a line break",
         [&] { store.addUser("a\nuser b", AccountRole::Desk, "password-1", Created); },
         "is no valid name"},
        {"taken, other case",
         [&] { store.addUser("ALICE", AccountRole::Desk, "password-1", Created); },
         "the name 'alice' is taken by an account"},
        {"taken by a token",
         [&] { store.addUser("Robot", AccountRole::Desk, "password-1", Created); },
         "the name 'robot' is taken by a token"},
        {"token named like an account",
         [&] { store.addToken("alice", AccountRole::Desk, Created); }, "taken by an account"},
        {"empty password", [&] { store.addUser("bob", AccountRole::Desk, "", Created); },
         "the password is empty"},
        {"7 characters", [&] { store.addUser("bob", AccountRole::Desk, "1234567", Created); },
         "the password is shorter than 8 characters"},
        {"7 Chinese characters",
         [&] { store.addUser("bob", AccountRole::Desk, "密码密码密码密", Created); },
         "shorter than 8 characters"},
        {"a tab", [&] { store.addUser("bob", AccountRole::Desk, "pass\tword-1", Created); },
         "control character"},
        {"not UTF-8", [&] { store.addUser("bob", AccountRole::Desk, "password\xff\xfe", Created); },
         "not UTF-8 text"},
        {"short new password", [&] { store.setPassword("alice", "short"); }, "shorter than 8"},
        {"password of nobody", [&] { store.setPassword("bob", "password-1"); },
         "no account named 'bob'"},
        {"password of a token", [&] { store.setPassword("robot", "password-1"); },
         "no account named 'robot'"},
        {"remove nobody", [&] { store.removeUser("bob"); }, "no account named 'bob'"},
        {"remove a token as an account", [&] { store.removeUser("robot"); }, "no account named"},
        {"remove an account as a token", [&] { store.removeToken("alice"); },
         "no token named 'alice'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An accepted change yields "(not refused)", which contains none of the expected
        // fragments, so the check fails.
        const std::string message = messageOf(c.change);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    EXPECT_EQ(store.users().size(), 1u);
    EXPECT_EQ(store.tokens().size(), 1u);
    EXPECT_EQ(store.verifyPassword("alice", "first-password"), AccountRole::Desk);
    // At the limits: 32 characters and 8 characters pass.
    store.addUser(std::string(32, 'b'), AccountRole::Desk, "12345678", Created);
    // Eight Chinese characters, 24 bytes in UTF-8, reach the 8-character minimum, and a one-letter
    // name is valid.
    store.addUser("x", AccountRole::Desk, "密码密码密码密码", Created);
    EXPECT_EQ(store.users().size(), 3u);
}

TEST_F(AccountStoreTest, refusesAMalformedFileWithItsLineAndLeavesItAsItWas) {
    std::string goodUser;
    std::string goodToken;
    {
        AccountStore store(path());
        store.addUser("alice", AccountRole::Desk, "first-password", Created);
        store.addToken("robot", AccountRole::Desk, Created);
        store.save();
        const std::string content = readFile(path());
        // Takes the first "user " and "token " lines, up to their line ends, from a file the store
        // wrote itself, to use as known-good lines.
        goodUser = content.substr(content.find("user "));
        goodUser = goodUser.substr(0, goodUser.find('\n'));
        goodToken = content.substr(content.find("token "));
        goodToken = goodToken.substr(0, goodToken.find('\n'));
    }
    // The password hash is everything from the user line's first '$' to its end.
    const std::string hash = goodUser.substr(goodUser.find('$'));
    // The token hash is taken as the 64 characters that follow "token robot desk ", which is where
    // the token line shown here places them.
    const std::string tokenHash = goodToken.substr(std::string("token robot desk ").size(), 64);
    struct Case {
        std::string line;
        const char* message;
    };
    // The cases cover fields that are missing, doubled or extra (two blanks also count as
    // malformed), an unknown role, a non-Argon2id hash, a bad name, a duplicate that differs only
    // in case and is reported with the line of its first use, a short token hash, and a creation
    // time that is not a time.
    const Case cases[] = {
        {"account alice desk " + hash, "expected a line beginning with 'user' or 'token'"},
        {"user alice desk", "expected 'user NAME ROLE PASSWORD-HASH'"},
        {"user  alice desk " + hash, "expected 'user NAME ROLE PASSWORD-HASH'"},
        {"user bob desk " + hash + " extra", "expected 'user NAME ROLE PASSWORD-HASH'"},
        {"user bob manager " + hash, "'manager' is no role (desk, audit or admin)"},
        {"user bob desk plain-password", "the password is not an Argon2id hash"},
        {"user b@d desk " + hash, "'b@d' is no valid name"},
        {"user ALICE admin " + hash, "the name 'ALICE' is used on line 3 already"},
        {"token t2 desk " + tokenHash, "expected 'token NAME ROLE TOKEN-HASH CREATED'"},
        {"token t2 desk " + tokenHash.substr(1) + " " + Created, "not 64 hexadecimal digits"},
        {"token t2 desk " + tokenHash + " yesterday", "'yesterday' is no creation time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Header (two comment lines), the good account on line 3, the good token on line 4, an
        // empty line, then the bad one on line 6.
        const std::string content = "# accounts\n#\n" + goodUser + "\n" + goodToken + "\n\n" +
                                    c.line + "\n" + goodUser.substr(0, 5) + "z" +
                                    goodUser.substr(5) + "\n";
        writeFile(path(), content);
        // Constructing the store is what reads the file and refuses it.
        const std::string message = messageOf([&] { AccountStore store(path()); });
        EXPECT_NE(message.find(path() + ":6: "), std::string::npos) << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // A refused read leaves the file's bytes untouched.
        EXPECT_EQ(readFile(path()), content);
    }
    // The same lines, well formed, with Windows line ends: read.
    writeFile(path(), goodUser + "\r\n" + goodToken + "\r\n");
    // CR LF line ends are accepted.
    const AccountStore store(path());
    EXPECT_EQ(store.verifyPassword("alice", "first-password"), AccountRole::Desk);
}

TEST_F(AccountStoreTest, saveRefusedByTheFileSystemSaysWhereAndKeepsTheFile) {
    AccountStore store(path());
    store.addUser("alice", AccountRole::Desk, "first-password", Created);
    store.save();
    const std::string before = readFile(path());
    ASSERT_EQ(::chmod(path().c_str(), 0400), 0); // read-only, refused even to root
    store.addUser("bob", AccountRole::Desk, "second-password", Created);
    // The message is exactly "Unable to write to" followed by the path. The file still holds the
    // last good save, so a refused write does not truncate it.
    EXPECT_EQ(messageOf([&] { store.save(); }), "Unable to write to " + path());
    EXPECT_EQ(readFile(path()), before);
}

// Without the dummy hash an unknown name would be refused in microseconds and a known one after
// a full Argon2id run, which tells an attacker which names exist.
TEST_F(AccountStoreTest, anUnknownNameCostsWhatAWrongPasswordCosts) {
    // One known account; "mallory" is unknown.
    AccountStore store(path());
    store.addUser("alice", AccountRole::Desk, "first-password", Created);
    // The work done, as this thread's processor time (Argon2id runs on the calling thread), so
    // that a loaded machine stretches neither side.
    const auto threadTime = [] {
        // The CPU time this thread has used so far, as seconds plus nanoseconds.
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    // Takes the least of three timed runs, so one slow run does not decide the comparison.
    const auto fastest = [&](const char* name) {
        auto best = std::chrono::nanoseconds::max();
        for (int i = 0; i < 3; ++i) {
            const auto start = threadTime();
            EXPECT_FALSE(store.verifyPassword(name, "wrong-password"));
            best = std::min(best, threadTime() - start);
        }
        return best;
    };
    const auto known = fastest("alice");
    const auto unknown = fastest("mallory");
    // Each time must lie within a factor of three of the other. For example, if the known name
    // takes 300 ms, the unknown name must take more than 100 ms and less than 900 ms.
    EXPECT_GT(unknown * 3, known);
    EXPECT_GT(known * 3, unknown);
}

// When an account was made lives beside the accounts file, whose lines keep the shape every
// build reads; a side file that is missing or that this store did not write loses no account.
TEST_F(AccountStoreTest, creationTimesLiveBesideTheAccountsFileAndOnlyInform) {
    // The side file that holds creation times.
    const std::string times = m_folder.file("Accounts.created");
    {
        AccountStore store(path());
        store.addUser("Alice", AccountRole::Admin, "correct horse", "2026-12-15T22:52:00+01:00");
        store.addUser("bob", AccountRole::Desk, "bobs-password", "2026-12-16T08:05:09-05:00");
        // A creation time that is not a time is refused by addUser itself, before any save.
        EXPECT_NE(messageOf([&] {
                      store.addUser("carol", AccountRole::Desk, "carols-password", "yesterday");
                  }).find("no creation time"),
                  std::string::npos);
        store.save();
    }
    const std::string content = readFile(path());
    // "2026-12-1" begins both saved times, so finding it nowhere shows the times went only to the
    // side file.
    EXPECT_EQ(content.find("2026-12-1"), std::string::npos) << content; // user lines unchanged
    {
        const auto users = AccountStore(path()).users();
        ASSERT_EQ(users.size(), 2u);
        EXPECT_EQ(users[0].created, "2026-12-15T22:52:00+01:00");
        EXPECT_EQ(users[1].created, "2026-12-16T08:05:09-05:00");
    }

    // An older build's file: no side file, or one with lines this store did not write.
    writeFile(times, "");
    // An empty side file leaves every creation time empty.
    EXPECT_EQ(AccountStore(path()).users()[0].created, "");
    // Only the "ALICE" line applies: case is ignored and CR LF is stripped. Both "bob" lines are
    // ignored, one for having no time and one for its third field, so bob's time stays empty. The
    // ghost line and the non-UTF-8 bytes refuse nothing.
    writeFile(times, "# a comment\n"
                     "ALICE 2026-12-01T10:00:00+01:00\r\n"   // letter case, CRLF
                     "bob 2026-12-01\n"                      // no time
                     "bob 2026-12-01T10:00:00+01:00 extra\n" // a third field
                     "ghost 2026-12-01T10:00:00+01:00\n"     // no such account
                     "\xff\xfe garbage");
    {
        AccountStore store(path());
        auto users = store.users();
        EXPECT_EQ(users[0].created, "2026-12-01T10:00:00+01:00");
        EXPECT_EQ(users[1].created, "");
        // Removed and made again: the new account's time, and the ghost's line is gone.
        store.removeUser("bob");
        store.addUser("bob", AccountRole::Audit, "bobs-password", "2026-12-18T06:30:00+01:00");
        store.save();
    }
    EXPECT_EQ(AccountStore(path()).users()[1].created, "2026-12-18T06:30:00+01:00");
    EXPECT_EQ(readFile(times).find("ghost"), std::string::npos);

    // A side file that cannot be written refuses the change before the accounts file moves.
    const std::string before = readFile(path());
    // A folder in the side file's place makes it impossible to write.
    ASSERT_TRUE(std::filesystem::remove(times));
    std::filesystem::create_directory(times);
    // Opening still succeeds with the folder there; only save fails.
    AccountStore store(path());
    store.addUser("dave", AccountRole::Desk, "daves-password", Created);
    EXPECT_NE(messageOf([&] { store.save(); }).find("Unable to write to " + times),
              std::string::npos);
    EXPECT_EQ(readFile(path()), before);
}
