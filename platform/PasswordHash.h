#pragma once
// Thread-safety: any thread.

#include <string>
#include <string_view>

// The administrator password is stored as an Argon2id hash (libsodium's crypto_pwhash_str
// form, which carries its own salt and starts with "$argon2id$").
std::string hashPassword(std::string_view password);

// Whether a stored value is in the hashed form.
bool isHashedPassword(std::string_view stored);

// Matches a typed password against a stored value: a hashed value through the hash, any other
// value (a plain password from an older file) by direct comparison, letter case significant.
bool matchPassword(std::string_view typed, std::string_view stored);
