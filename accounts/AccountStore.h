#pragma once
// Thread-safety: once loaded, the const calls (verifyPassword, verifyToken, users, tokens) from
// any number of threads at once; the changes and save() from one thread while no other uses it.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// What an account or a token may do with the JSON API: `desk` makes, reads and erases keys and
// sees the status; `audit` reads the journal and the status; `admin` all of it.
enum class AccountRole { Desk, Audit, Admin };

std::string_view roleName(AccountRole role);
// "desk", "audit" or "admin", as written; nothing for any other text.
std::optional<AccountRole> parseRole(std::string_view text);

// Who a password or a token speaks for, as the journal names them.
struct AccountIdentity {
    std::string name;
    AccountRole role = AccountRole::Desk;
};

// An account as listed: never its password's hash. `created` is empty when the time is not known
// (an account made before times were kept, or by a build that does not keep them).
struct UserListing {
    std::string name;
    AccountRole role = AccountRole::Desk;
    std::string created; // local time with its UTC offset, "2026-12-15T22:52:00+01:00", or empty
};

// A token as listed: never the token itself, nor its hash.
struct TokenListing {
    std::string name;
    AccountRole role = AccountRole::Desk;
    std::string created; // local time with its UTC offset, "2026-12-15T22:52:00+01:00"
};

// Raised when the file cannot be read or written, or holds a line this store did not write:
// "<file>:<line>: <what is wrong>", or "Unable to write to <file>".
class AccountStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised for a change that the rules refuse (a malformed or taken name, a short password, an
// unknown account): the message says which rule.
class AccountRuleError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The accounts (a name, a role and an Argon2id hash of the password) and the tokens (a name, a
// role, the SHA-256 of the token and when it was made) of the JSON API, in a file of their own
// in the data folder. A missing file holds no account, and nothing makes one until an account or
// a token is added. The file has one line per account or token, fields separated by one space:
//
//     user NAME ROLE $argon2id$...
//     token NAME ROLE SHA256-IN-HEX CREATED
//
// and lines beginning with '#' (not kept on a rewrite). Accounts and tokens share one set of
// names, so that a name in the journal means one of them. Names are matched without regard to
// letter case and kept as typed.
//
// When each account was made is kept in a side file beside it (the same name with the extension
// ".created"), one "NAME CREATED" line per account, so that the accounts file keeps the shape
// every build reads: a build that does not know the side file leaves it alone and still reads
// the accounts. The side file only informs: a missing or unreadable one, or a line in it that is
// not "NAME CREATED" of a listed account, means "time not known", never a refusal to load.
class AccountStore {
public:
    static constexpr std::size_t MaxNameLength = 32;
    static constexpr std::size_t MinPasswordLength = 8; // characters, not bytes

    // Reads the file. Throws AccountStoreError for a file that exists but cannot be read or holds
    // a malformed line; nothing is then written by anyone who holds no store.
    explicit AccountStore(std::string fileName);

    const std::string& fileName() const { return m_fileName; }

    // Empty when `name` may name an account or a token (1 to 32 letters, digits, '.', '_' or
    // '-', beginning with a letter or a digit); otherwise the message that refuses it.
    static std::string checkName(std::string_view name);
    // Empty when `password` is acceptable (at least 8 characters of UTF-8 text, no control
    // character); otherwise the message that refuses it.
    static std::string checkPassword(std::string_view password);

    // Empty when `name` may be given to a new account or token: checkName's rule, and no account
    // or token has it yet; otherwise the message that refuses it.
    std::string newNameProblem(std::string_view name) const;
    // Whether an account (not a token) has this name.
    bool hasUser(std::string_view name) const;

    std::vector<UserListing> users() const;
    std::vector<TokenListing> tokens() const;

    // The changes throw AccountRuleError and touch nothing when a rule refuses them; they change
    // this object only, save() writes them. `created` (the shape of a token's) is the time shown
    // by users().
    void addUser(const std::string& name, AccountRole role, std::string_view password,
                 const std::string& created);
    void setPassword(const std::string& name, std::string_view password);
    void removeUser(const std::string& name);
    void setRole(const std::string& name, AccountRole role);
    // Makes a token of 256 random bits and gives it back in base64url without padding (43
    // characters); only its hash is kept. `created` is the time shown by tokens().
    std::string addToken(const std::string& name, AccountRole role, const std::string& created);
    void removeToken(const std::string& name);

    // Replaces the file's content at once (a crash leaves the old or the new file); a new file
    // gets mode 0600. The side file of creation times is replaced first, so that a failure leaves
    // the accounts as they were. Throws AccountStoreError("Unable to write to <file>").
    void save() const;

    // The account's role when the name and the password match. An unknown name costs the same
    // work as a known one, so that the time taken does not tell which names exist.
    std::optional<AccountRole> verifyPassword(std::string_view name,
                                              std::string_view password) const;
    // The token's name and role when `token` is one that addToken made and that is still here.
    std::optional<AccountIdentity> verifyToken(std::string_view token) const;

private:
    enum class Kind { User, Token };
    struct Entry {
        Kind kind = Kind::User;
        std::string name;
        AccountRole role = AccountRole::Desk;
        std::string hash;    // Argon2id text for a user, SHA-256 in hex for a token
        std::string created; // empty for an account whose time is not known
    };

    const Entry* find(std::string_view name) const;
    Entry& existing(Kind kind, const std::string& name);
    void parse(const std::string& content);
    std::string createdFileName() const;
    void readCreated();

    std::string m_fileName;
    std::vector<Entry> m_entries;
};
