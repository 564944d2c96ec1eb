#pragma once
// Thread-safety: any number of connection threads at once (one lock around each call).

#include "AccountStore.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// The browsers signed in, in memory only: a restart signs everyone out. A session ends 12 hours
// after its sign-in. Only a hash of each session id is kept, so that a copy of the process's
// memory does not hand out working cookies.
class SessionStore {
public:
    static constexpr std::chrono::hours Lifetime{12};

    struct Session {
        std::string name;
        AccountRole role = AccountRole::Desk;
        std::chrono::system_clock::time_point expires;
    };

    // A new session for the account; returns its id, 256 random bits in base64url without
    // padding (43 characters), the cookie's value.
    std::string open(const std::string& name, AccountRole role,
                     std::chrono::system_clock::time_point now);
    // The session of this id while it has not expired.
    std::optional<Session> find(std::string_view id, std::chrono::system_clock::time_point now);
    // Forgets the session; nothing happens for an unknown id.
    void close(std::string_view id);

private:
    static std::string hashOf(std::string_view id);
    void forgetExpired(std::chrono::system_clock::time_point now);

    std::mutex m_mutex;
    std::unordered_map<std::string, Session> m_sessions; // by the SHA-256 of the id
};
