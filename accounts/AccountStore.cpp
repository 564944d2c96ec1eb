/*
 * Keeps the JSON API's accounts and tokens in memory as one list of entries. The constructor loads
 * that list from the accounts file and the ".created" side file, the add, set and remove methods
 * change it, and save() writes it back. parse reads the accounts file strictly and throws on any
 * bad line. readCreated only fills in times for user entries it can match and passes over
 * everything else. Every lookup goes through find, which compares names without regard to case
 * across both kinds, so a user and a token can never share a name. Changes touch only m_entries
 * until save() is called.
 */
#include "AccountStore.h"

#include "platform/FileSystem.h"
#include "platform/PasswordHash.h"
#include "platform/PrivateFile.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace {

// 32 bytes encode to 43 base64url characters without padding (32 × 4 / 3, rounded up), the length
// addToken hands back.
constexpr std::size_t TokenBytes = 32; // 256 random bits
// A 32-byte SHA-256 digest gives 64 hex digits. isTokenHash requires exactly this length, and
// verifyToken compares exactly this many bytes.
constexpr std::size_t TokenHashHexLength = crypto_hash_sha256_BYTES * 2;

// Written at the top of every saved accounts file. parse skips it as '#' lines, so any comments in
// the file read are dropped and this header is written anew on each save.
const char* const FileHeader =
    "# Accounts and tokens of the door-lock interface's JSON API, written by doorlock-settings.\n"
    "# Passwords are kept as Argon2id hashes and tokens as SHA-256 hashes, never in the clear.\n";

const char* const CreatedFileHeader =
    "# When each account of the JSON API was made, written by doorlock-settings beside the\n"
    "# accounts file.\n";

// The function-local static makes sodium_init run once per process, and C++ initialises it once
// even under concurrent first calls. Later calls only re-test the stored result, so a failed
// initialisation throws on every call.
void initialiseSodium() {
    static const int ready = sodium_init();
    if (ready < 0) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}

// Only ASCII letters fold. Any other byte compares as it stands, which is enough because checkName
// admits ASCII letters, digits, '.', '_' and '-' only.
char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case-insensitive equality used by every name lookup, so "Desk.1" and "desk.1" are one name.
// Differing lengths fail at once, before any character is compared.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isLetterOrDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The same function makes the hash that addToken stores and the one verifyToken looks for, so both
// sides always agree on its form.
std::string tokenHash(std::string_view token) {
    initialiseSodium();
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(token.data()),
                       token.size());
    std::array<char, TokenHashHexLength + 1> hex{};
    // sodium_bin2hex writes lowercase digits and a terminating NUL, which is why the buffer has
    // one byte more than TokenHashHexLength.
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    return hex.data();
}

// The hash that an unknown name's password is checked against, made with the same parameters as
// every stored one, so that a refusal for an unknown name costs what a wrong password costs.
const std::string& dummyPasswordHash() {
    // Hashed on the first call only and kept for the life of the process.
    static const std::string dummy = hashPassword("no account has this password");
    return dummy;
}

// Only lowercase digits are accepted, matching what tokenHash writes. A hand-edited hash in
// capitals is refused by parse.
bool isTokenHash(std::string_view text) {
    return text.size() == TokenHashHexLength && std::all_of(text.begin(), text.end(), [](char c) {
               return isDigit(c) || (c >= 'a' && c <= 'f');
           });
}

// "2026-12-15T22:52:00+01:00": the shape the tool writes.
bool isCreationTime(std::string_view text) {
    // In the shape, each '0' takes any digit, '+' takes either sign and every other character must
    // match exactly. "2026-12-15T22:52:00-05:00" passes, while a "Z" suffix fails on length. Only
    // the shape is checked, not whether the digits form a real date.
    constexpr std::string_view shape = "0000-00-00T00:00:00+00:00";
    if (text.size() != shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool ok = shape[i] == '0'   ? isDigit(text[i])
                        : shape[i] == '+' ? (text[i] == '+' || text[i] == '-')
                                          : text[i] == shape[i];
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Splits on every single space: two spaces in a row give an empty field, and an empty line gives
// one empty field, so the result is never empty. When find returns npos, substr takes the rest of
// the line. For example, "user anna desk $h" gives four fields.
std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t space = line.find(' ', start);
        fields.push_back(line.substr(start, space - start));
        if (space == std::string_view::npos) {
            return fields;
        }
        start = space + 1;
    }
}

} // namespace

std::string_view roleName(AccountRole role) {
    switch (role) {
    case AccountRole::Desk:
        return "desk";
    case AccountRole::Audit:
        return "audit";
    case AccountRole::Admin:
        return "admin";
    }
    // Reached only for a value outside the three enumerators, such as one cast from an integer.
    return "desk";
}

// The comparison is exact and case-sensitive, so "Admin" gives no role.
std::optional<AccountRole> parseRole(std::string_view text) {
    for (AccountRole role : {AccountRole::Desk, AccountRole::Audit, AccountRole::Admin}) {
        if (text == roleName(role)) {
            return role;
        }
    }
    return std::nullopt;
}

// A file that does not exist leaves the store empty and skips the side file. A failed existence
// test, for example on a folder this user may not search, throws instead of passing for an empty
// store.
AccountStore::AccountStore(std::string fileName) : m_fileName(std::move(fileName)) {
    std::error_code error;
    const bool exists = std::filesystem::exists(m_fileName, error);
    if (error) {
        throw AccountStoreError("Cannot read " + m_fileName + ": " + error.message());
    }
    if (!exists) {
        return;
    }
    const std::optional<std::string> content = readWholeFile(m_fileName);
    if (!content) {
        throw AccountStoreError("Cannot read " + m_fileName);
    }
    // Must come before readCreated, which attaches times only to entries already in m_entries.
    parse(*content);
    readCreated();
}

std::string AccountStore::createdFileName() const {
    // "Accounts.ini" becomes "Accounts.created", and a name without an extension gets ".created"
    // appended.
    return std::filesystem::path(m_fileName).replace_extension(".created").string();
}

void AccountStore::readCreated() {
    const std::optional<std::string> content = readWholeFile(createdFileName());
    if (!content) {
        return; // no time known: the accounts load all the same
    }
    std::size_t start = 0;
    // A last line without '\n' is taken up to the end. start then becomes size + 1, which ends the
    // loop.
    while (start < content->size()) {
        std::size_t end = content->find('\n', start);
        if (end == std::string::npos) {
            end = content->size();
        }
        std::string_view line(content->data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::vector<std::string_view> fields = splitFields(line);
        // The header lines fail here because they split into more than two fields. A time of the
        // wrong shape is skipped, and the entry keeps whatever time it had.
        if (fields.size() != 2 || !isCreationTime(fields[1])) {
            continue;
        }
        // Only user entries take a time from this file, because a token's time comes from its own
        // line. A later line for the same name overwrites an earlier one.
        for (Entry& entry : m_entries) {
            if (entry.kind == Kind::User && sameName(entry.name, fields[0])) {
                entry.created = fields[1];
            }
        }
    }
}

std::string AccountStore::checkName(std::string_view name) {
    // Built up front and used only by the two messages that name the input.
    const std::string quoted = "'" + std::string(name) + "'";
    if (name.empty()) {
        return "a name must not be empty";
    }
    if (name.size() > MaxNameLength) {
        return quoted + " is longer than 32 characters";
    }
    // The first character must be a letter or digit, so "-x" is refused while "x-" and "a.b_c"
    // pass. Any non-ASCII byte is refused.
    if (!isLetterOrDigit(name.front()) || !std::all_of(name.begin(), name.end(), [](char c) {
            return isLetterOrDigit(c) || c == '.' || c == '_' || c == '-';
        })) {
        return quoted +
               " is no valid name: letters, digits, '.', '_' and '-' only, beginning with a "
               "letter or a digit";
    }
    return {};
}

std::string AccountStore::checkPassword(std::string_view password) {
    if (password.empty()) {
        return "the password is empty";
    }
    // Characters are counted, not bytes; a cut or stray UTF-8 sequence is not text that the
    // sign-in form could send.
    std::size_t characters = 0;
    // Each pass consumes one UTF-8 sequence and counts one character. For example, "pässwort" is 9
    // bytes but 8 characters, so it meets the minimum. Control characters are tested on lead
    // bytes, since continuation bytes are always 0x80 or above.
    for (std::size_t i = 0; i < password.size(); ++characters) {
        const auto byte = static_cast<unsigned char>(password[i]);
        if (byte < 0x20 || byte == 0x7f) {
            return "the password holds a control character";
        }
        // The lead byte's high bits give the sequence length. A byte of 0x80–0xBF or 0xF8 and
        // above cannot start a sequence and yields 0.
        const std::size_t length = byte < 0x80             ? 1
                                   : (byte & 0xe0) == 0xc0 ? 2
                                   : (byte & 0xf0) == 0xe0 ? 3
                                   : (byte & 0xf8) == 0xf0 ? 4
                                                           : 0;
        // The second test catches a sequence cut off at the end of the input, such as a lone 0xC3
        // as the last byte.
        if (length == 0 || i + length > password.size()) {
            return "the password is not UTF-8 text";
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(password[i + k]) & 0xc0) != 0x80) {
                return "the password is not UTF-8 text";
            }
        }
        i += length;
    }
    if (characters < MinPasswordLength) {
        return "the password is shorter than 8 characters";
    }
    return {};
}

// Listed in file order; the password hash is left out.
std::vector<UserListing> AccountStore::users() const {
    std::vector<UserListing> list;
    for (const Entry& entry : m_entries) {
        if (entry.kind == Kind::User) {
            list.push_back({entry.name, entry.role, entry.created});
        }
    }
    return list;
}

std::vector<TokenListing> AccountStore::tokens() const {
    std::vector<TokenListing> list;
    for (const Entry& entry : m_entries) {
        if (entry.kind == Kind::Token) {
            list.push_back({entry.name, entry.role, entry.created});
        }
    }
    return list;
}

// Name, password and time are all checked before anything is added, so a refusal leaves the store
// unchanged. The costly Argon2id hash is made only once every check has passed.
void AccountStore::addUser(const std::string& name, AccountRole role, std::string_view password,
                           const std::string& created) {
    if (const std::string problem = newNameProblem(name); !problem.empty()) {
        throw AccountRuleError(problem);
    }
    if (const std::string problem = checkPassword(password); !problem.empty()) {
        throw AccountRuleError(problem);
    }
    if (!isCreationTime(created)) {
        throw AccountRuleError("'" + created + "' is no creation time");
    }
    m_entries.push_back({Kind::User, name, role, hashPassword(password), created});
}

void AccountStore::setPassword(const std::string& name, std::string_view password) {
    // The lookup comes first, so an unknown name is refused before the password is looked at.
    Entry& entry = existing(Kind::User, name);
    if (const std::string problem = checkPassword(password); !problem.empty()) {
        throw AccountRuleError(problem);
    }
    entry.hash = hashPassword(password);
}

void AccountStore::removeUser(const std::string& name) {
    const Entry& entry = existing(Kind::User, name);
    // existing returns a reference into m_entries, and its distance from data() is its index.
    // Erasing shifts later entries, so references to them no longer hold.
    m_entries.erase(m_entries.begin() + (&entry - m_entries.data()));
}

void AccountStore::setRole(const std::string& name, AccountRole role) {
    existing(Kind::User, name).role = role;
}

// Only the SHA-256 of the token is stored. The returned string is the one clear copy, and it
// cannot be recovered later.
std::string AccountStore::addToken(const std::string& name, AccountRole role,
                                   const std::string& created) {
    if (const std::string problem = newNameProblem(name); !problem.empty()) {
        throw AccountRuleError(problem);
    }
    if (!isCreationTime(created)) {
        throw AccountRuleError("'" + created + "' is no creation time");
    }
    initialiseSodium();
    std::array<unsigned char, TokenBytes> random{};
    randombytes_buf(random.data(), random.size());
    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The encoded length includes the terminating NUL: 44 bytes for 32 random bytes, giving a
    // 43-character token.
    std::array<char, sodium_base64_ENCODED_LEN(TokenBytes, variant)> encoded{};
    sodium_bin2base64(encoded.data(), encoded.size(), random.data(), random.size(), variant);
    // The random bytes and the encoded buffer are wiped once the token has been copied out of
    // them.
    sodium_memzero(random.data(), random.size());
    std::string token(encoded.data());
    sodium_memzero(encoded.data(), encoded.size());
    // A token's creation time goes into its own accounts line, not into the side file.
    m_entries.push_back({Kind::Token, name, role, tokenHash(token), created});
    return token;
}

void AccountStore::removeToken(const std::string& name) {
    const Entry& entry = existing(Kind::Token, name);
    m_entries.erase(m_entries.begin() + (&entry - m_entries.data()));
}

void AccountStore::save() const {
    // The times first: one of an account that the accounts file then fails to get is never shown,
    // as only listed accounts show a time.
    std::string times = CreatedFileHeader;
    // Only users with a known time are written to the side file; a user whose time is empty simply
    // has no line there.
    for (const Entry& entry : m_entries) {
        if (entry.kind == Kind::User && !entry.created.empty()) {
            times += entry.name + " " + entry.created + "\n";
        }
    }
    if (!writeWholeFile(createdFileName(), times)) {
        throw AccountStoreError("Unable to write to " + createdFileName());
    }
    std::string content = FileHeader;
    for (const Entry& entry : m_entries) {
        if (entry.kind == Kind::User) {
            content += "user " + entry.name + " " + std::string(roleName(entry.role)) + " " +
                       entry.hash + "\n";
        } else {
            content += "token " + entry.name + " " + std::string(roleName(entry.role)) + " " +
                       entry.hash + " " + entry.created + "\n";
        }
    }
    std::error_code error;
    // If the existence test itself fails, the private create is skipped and the write is still
    // attempted. createPrivateFile is called only for a file that is not there yet.
    const bool exists = std::filesystem::exists(m_fileName, error);
    // The file holds hashes: a new one is private from its first byte.
    if ((!error && !exists && !createPrivateFile(m_fileName)) ||
        !writeWholeFile(m_fileName, content)) {
        throw AccountStoreError("Unable to write to " + m_fileName);
    }
}

std::optional<AccountRole> AccountStore::verifyPassword(std::string_view name,
                                                        std::string_view password) const {
    // Fetched before the lookup, so the one-time cost of making the dummy hash falls on the first
    // call whatever name it carries.
    const std::string& dummy = dummyPasswordHash();
    const Entry* entry = find(name);
    // A name that belongs to a token takes the dummy path too, so a token's name can never sign in
    // with a password. The dummy result is discarded.
    if (entry == nullptr || entry->kind != Kind::User) {
        [[maybe_unused]] const bool never = matchPassword(password, dummy);
        return std::nullopt;
    }
    if (!matchPassword(password, entry->hash)) {
        return std::nullopt;
    }
    return entry->role;
}

std::optional<AccountIdentity> AccountStore::verifyToken(std::string_view token) const {
    // Stored token hashes are all 64 characters (parse and addToken make sure of it), so the size
    // test only guards the memcmp length.
    const std::string hash = tokenHash(token);
    // Every token is compared in constant time, and all of them, so that neither how much of a
    // hash matched nor where in the file it stands shows in the time taken.
    const Entry* match = nullptr;
    for (const Entry& entry : m_entries) {
        if (entry.kind == Kind::Token && entry.hash.size() == hash.size() &&
            sodium_memcmp(entry.hash.data(), hash.data(), hash.size()) == 0) {
            match = &entry;
        }
    }
    if (match == nullptr) {
        return std::nullopt;
    }
    return AccountIdentity{match->name, match->role};
}

// Returns the first entry of either kind with the name. parse and newNameProblem keep names
// unique, so at most one entry can match.
const AccountStore::Entry* AccountStore::find(std::string_view name) const {
    for (const Entry& entry : m_entries) {
        if (sameName(entry.name, name)) {
            return &entry;
        }
    }
    return nullptr;
}

AccountStore::Entry& AccountStore::existing(Kind kind, const std::string& name) {
    const Entry* entry = find(name);
    // A name held by the other kind is refused as well; for example, setPassword on a token's name
    // reports "no account named".
    if (entry == nullptr || entry->kind != kind) {
        throw AccountRuleError(std::string(kind == Kind::User ? "no account" : "no token") +
                               " named '" + name + "'");
    }
    // find is const and gives a const pointer, so the mutable element is reached again through its
    // index.
    return m_entries[static_cast<std::size_t>(entry - m_entries.data())];
}

std::string AccountStore::newNameProblem(std::string_view name) const {
    // checkName runs first, so a malformed name is refused on its form even if it is also taken.
    // The taken message quotes the stored spelling, not the one given.
    if (std::string problem = checkName(name); !problem.empty()) {
        return problem;
    }
    if (const Entry* entry = find(name)) {
        return "the name '" + entry->name + "' is taken by " +
               (entry->kind == Kind::User ? "an account" : "a token") +
               " (names are matched without regard to letter case)";
    }
    return {};
}

bool AccountStore::hasUser(std::string_view name) const {
    const Entry* entry = find(name);
    return entry != nullptr && entry->kind == Kind::User;
}

// Entries are gathered into a local vector and assigned only at the end, so a throw leaves
// m_entries as it was. lineOf runs parallel to entries so that the duplicate message can cite the
// first line. lineNumber counts every line, blanks and comments included, from 1.
void AccountStore::parse(const std::string& content) {
    std::vector<Entry> entries;
    std::vector<std::size_t> lineOf;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        std::string_view line(content.data() + start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Only a '#' in the first column marks a comment; a line beginning with a space is parsed
        // and fails.
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto fail = [&](const std::string& problem) {
            return AccountStoreError(m_fileName + ":" + std::to_string(lineNumber) + ": " +
                                     problem);
        };
        const std::vector<std::string_view> fields = splitFields(line);
        Entry entry;
        // splitFields always returns at least one field, so fields[0] is always there.
        if (fields[0] == "user") {
            entry.kind = Kind::User;
            if (fields.size() != 4) {
                throw fail("expected 'user NAME ROLE PASSWORD-HASH', fields separated by one "
                           "space");
            }
        } else if (fields[0] == "token") {
            entry.kind = Kind::Token;
            if (fields.size() != 5) {
                throw fail("expected 'token NAME ROLE TOKEN-HASH CREATED', fields separated by "
                           "one space");
            }
        } else {
            throw fail("expected a line beginning with 'user' or 'token'");
        }
        entry.name = fields[1];
        if (const std::string problem = checkName(entry.name); !problem.empty()) {
            throw fail(problem);
        }
        const std::optional<AccountRole> role = parseRole(fields[2]);
        if (!role) {
            throw fail("'" + std::string(fields[2]) + "' is no role (desk, audit or admin)");
        }
        entry.role = *role;
        entry.hash = fields[3];
        if (entry.kind == Kind::User && !isHashedPassword(entry.hash)) {
            throw fail("the password is not an Argon2id hash");
        }
        if (entry.kind == Kind::Token) {
            if (!isTokenHash(entry.hash)) {
                throw fail("the token's hash is not 64 hexadecimal digits");
            }
            // Users get their time later from the side file in readCreated.
            entry.created = fields[4];
            if (!isCreationTime(entry.created)) {
                throw fail("'" + entry.created + "' is no creation time");
            }
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (sameName(entries[i].name, entry.name)) {
                throw fail("the name '" + entry.name + "' is used on line " +
                           std::to_string(lineOf[i]) + " already");
            }
        }
        entries.push_back(std::move(entry));
        lineOf.push_back(lineNumber);
    }
    m_entries = std::move(entries);
}
