/*
 * Hashes and checks the administrator password in libsodium's Argon2id string form. sodium_init
 * runs before the first hash or check, and a stored value without the "$argon2id$" mark is
 * compared as plain text.
 */
#include "platform/PasswordHash.h"

#include <sodium.h>
#include <stdexcept>

namespace {

constexpr std::string_view HashMark = "$argon2id$";

void initialiseSodium() {
    // The function-local static makes the first caller run sodium_init, and later callers reuse
    // its result; a negative result is thrown on every call.
    static const int ready = sodium_init();
    if (ready < 0) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}

} // namespace

std::string hashPassword(std::string_view password) {
    initialiseSodium();
    char hashed[crypto_pwhash_STRBYTES];
    // Interactive limits: a check dialog answers at once, and the hash still costs an attacker.
    if (crypto_pwhash_str(hashed, password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw std::runtime_error("Out of memory while hashing the password");
    }
    return hashed;
}

bool isHashedPassword(std::string_view stored) {
    return stored.starts_with(HashMark);
}

bool matchPassword(std::string_view typed, std::string_view stored) {
    if (!isHashedPassword(stored)) {
        return typed == stored;
    }
    initialiseSodium();
    const std::string hash(stored); // crypto_pwhash_str_verify wants a NUL-terminated text
    return crypto_pwhash_str_verify(hash.c_str(), typed.data(), typed.size()) == 0;
}
