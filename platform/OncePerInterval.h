#pragma once
// Thread-safety: admit() from any number of threads at once (one lock inside).

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

// Lets a log line through at most once per interval for each key (an address, say), so that a
// scan or a flood of refused connections leaves a readable log instead of filling it.
class OncePerInterval {
public:
    using Clock = std::chrono::steady_clock;

    // At most `capacity` keys are remembered; when that many are within their interval, a new
    // key is not admitted until some of them have expired, so that memory stays bounded.
    explicit OncePerInterval(Clock::duration interval, std::size_t capacity = 4096);

    // True when `key` was not admitted within the last interval; it is then admitted now.
    bool admit(const std::string& key, Clock::time_point now = Clock::now());

private:
    const Clock::duration m_interval;
    const std::size_t m_capacity;
    std::mutex m_mutex;
    std::unordered_map<std::string, Clock::time_point> m_last;
};
