#pragma once
// Thread-safety: any number of connection threads at once (one lock around each call).

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

// Slows down password guessing at the sign-in: five failed sign-ins for one name (letter case
// ignored, whether an account has that name or not) within a minute, and that name is refused for
// a minute, even with the right password. Counting unknown names too keeps the answer from
// telling which names exist.
class SignInThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr int MaxFailures = 5;
    static constexpr std::chrono::seconds Window{60};
    static constexpr std::chrono::seconds LockTime{60};

    // Without a clock, the steady clock (a test moves its own past the minute).
    explicit SignInThrottle(Clock clock = {});

    // How long `name` must still wait before it may try again; zero when it may try now.
    std::chrono::seconds waitFor(std::string_view name);
    void failed(std::string_view name);
    void succeeded(std::string_view name);

private:
    struct Record {
        std::deque<std::chrono::steady_clock::time_point> failures; // within the window
        std::chrono::steady_clock::time_point lockedUntil{};
    };

    std::chrono::steady_clock::time_point now() const;
    // Forgets what no longer counts, so that names tried once do not pile up.
    void forgetOld(std::chrono::steady_clock::time_point at);

    Clock m_clock;
    std::mutex m_mutex;
    std::unordered_map<std::string, Record> m_names; // by the name in lower case
};
