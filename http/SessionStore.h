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
// after its sign-in, or earlier when it is left unused for the idle time (a desk PC left signed
// in). Only a hash of each session id is kept, so that a copy of the process's memory does not
// hand out working cookies.
class SessionStore {
public:
    static constexpr std::chrono::hours Lifetime{12};
    static constexpr std::chrono::minutes DefaultIdle{15};

    struct Session {
        std::string name;
        AccountRole role = AccountRole::Desk;
        std::chrono::system_clock::time_point expires; // 12 hours after the sign-in
        std::chrono::system_clock::time_point lastUsed;
        // When it ends unless it is used before: the earlier of `expires` and the idle end.
        std::chrono::system_clock::time_point ends(std::chrono::minutes idle) const;
    };

    // `idle` of zero or less: a session ends only after its 12 hours.
    explicit SessionStore(std::chrono::minutes idle = DefaultIdle) : m_idle(idle) {}

    std::chrono::minutes idle() const { return m_idle; }

    // A new session for the account; returns its id, 256 random bits in base64url without
    // padding (43 characters), the cookie's value.
    std::string open(const std::string& name, AccountRole role,
                     std::chrono::system_clock::time_point now);
    // The session of this id while it has not ended. `use` counts the request as use of it
    // (restarting its idle time); the console's own refreshes do not.
    std::optional<Session> find(std::string_view id, std::chrono::system_clock::time_point now,
                                bool use = true);
    // Forgets the session; nothing happens for an unknown id.
    void close(std::string_view id);

private:
    static std::string hashOf(std::string_view id);
    void forgetExpired(std::chrono::system_clock::time_point now);

    const std::chrono::minutes m_idle;
    std::mutex m_mutex;
    std::unordered_map<std::string, Session> m_sessions; // by the SHA-256 of the id
};
