/*
 * Issues, looks up and forgets in-memory browser sessions keyed by the SHA-256 of their id. open
 * draws 32 random bytes, encodes them as the cookie value and wipes both buffers, then under the
 * lock drops ended sessions and stores the new one. find and close hash the id before taking the
 * lock. An ended session is erased when find meets it or at the next open.
 */
#include "SessionStore.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace {

void initialiseSodium() {
    // The static runs sodium_init once across threads; if it failed, every later call throws.
    static const int ready = sodium_init();
    if (ready < 0) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}

} // namespace

std::string SessionStore::hashOf(std::string_view id) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(id.data()), id.size());
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

std::string SessionStore::open(const std::string& name, AccountRole role,
                               std::chrono::system_clock::time_point now) {
    initialiseSodium();
    std::array<unsigned char, 32> random{};
    randombytes_buf(random.data(), random.size());
    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::array<char, sodium_base64_ENCODED_LEN(32, variant)> encoded{};
    sodium_bin2base64(encoded.data(), encoded.size(), random.data(), random.size(), variant);
    // ENCODED_LEN counts the terminating zero, so the string stops at the 43 characters.
    const std::string id(encoded.data());
    sodium_memzero(random.data(), random.size());
    sodium_memzero(encoded.data(), encoded.size());

    std::lock_guard lock(m_mutex);
    // Pruning happens only here, so sessions nobody looks up again go at the next sign-in.
    forgetExpired(now);
    m_sessions[hashOf(id)] = Session{name, role, now + Lifetime, now};
    return id;
}

std::chrono::system_clock::time_point SessionStore::Session::ends(std::chrono::minutes idle) const {
    // Example: idle 15 minutes, lastUsed 10:00, expires 22:00 gives 10:15.
    return idle.count() > 0 ? std::min(expires, lastUsed + idle) : expires;
}

std::optional<SessionStore::Session>
SessionStore::find(std::string_view id, std::chrono::system_clock::time_point now, bool use) {
    const std::string hash = hashOf(id);
    std::lock_guard lock(m_mutex);
    const auto found = m_sessions.find(hash);
    if (found == m_sessions.end()) {
        return std::nullopt;
    }
    // A session whose end equals `now` already counts as ended.
    if (found->second.ends(m_idle) <= now) {
        m_sessions.erase(found);
        return std::nullopt;
    }
    if (use) {
        // std::max keeps lastUsed from moving back when an earlier clock reading arrives later.
        found->second.lastUsed = std::max(found->second.lastUsed, now);
    }
    return found->second;
}

void SessionStore::close(std::string_view id) {
    const std::string hash = hashOf(id);
    std::lock_guard lock(m_mutex);
    m_sessions.erase(hash);
}

void SessionStore::forgetExpired(std::chrono::system_clock::time_point now) {
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        it = it->second.ends(m_idle) <= now ? m_sessions.erase(it) : std::next(it);
    }
}
