#pragma once
// Thread-safety: any number of connection threads at once (one lock around each call).

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

// Slows down password guessing at the sign-in: five failed sign-ins for one name (letter case
// ignored, whether an account has that name or not) within a minute, and that name is refused for
// a minute, even with the right password. Counting unknown names too keeps the answer from
// telling which names exist. A client address is counted as well: twenty failed sign-ins from
// one address within a minute, whatever the names, and that address is refused for a minute, so
// that trying a new name each time does not help.
class SignInThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr int MaxFailures = 5;
    // Several clerks may share a desk's computer, and a proxy many: an address has more room.
    static constexpr int MaxAddressFailures = 20;
    static constexpr std::chrono::seconds Window{60};
    static constexpr std::chrono::seconds LockTime{60};

    // Without a clock, the steady clock (a test moves its own past the minute).
    explicit SignInThrottle(Clock clock = {});

    // How long `name` must still wait before it may try again; zero when it may try now.
    std::chrono::seconds waitFor(std::string_view name);
    // The same for `name` tried from `address`: the longer of the two waits.
    std::chrono::seconds waitFor(std::string_view name, std::string_view address);
    void failed(std::string_view name);
    void failed(std::string_view name, std::string_view address);
    // Forgets the name's failures; the address's stay, so that one known password does not
    // clear the way for guessing others.
    void succeeded(std::string_view name);

private:
    struct Record {
        std::deque<std::chrono::steady_clock::time_point> failures; // within the window
        std::chrono::steady_clock::time_point lockedUntil{};
    };
    using Records = std::unordered_map<std::string, Record>;

    std::chrono::steady_clock::time_point now() const;
    static std::chrono::seconds waitIn(const Records& records, const std::string& key,
                                       std::chrono::steady_clock::time_point at);
    static void count(Records& records, const std::string& key, std::size_t limit,
                      std::chrono::steady_clock::time_point at);
    // Forgets what no longer counts, so that names tried once do not pile up.
    static void forgetOld(Records& records, std::chrono::steady_clock::time_point at);

    Clock m_clock;
    std::mutex m_mutex;
    Records m_names;     // by the name in lower case
    Records m_addresses; // by the client's address
};
