/*
 * Keeps two maps of failure records under one mutex, one keyed by lower-cased name and one by
 * address. failed appends the current time and starts a lock once the count within the window
 * reaches the limit, and waitFor reports what is left of a lock in whole seconds.
 */
#include "SignInThrottle.h"

#include <algorithm>
#include <cctype>

namespace {

std::string key(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

} // namespace

SignInThrottle::SignInThrottle(Clock clock) : m_clock(std::move(clock)) {}

std::chrono::steady_clock::time_point SignInThrottle::now() const {
    return m_clock ? m_clock() : std::chrono::steady_clock::now();
}

std::chrono::seconds SignInThrottle::waitIn(const Records& records, const std::string& key,
                                            std::chrono::steady_clock::time_point at) {
    const auto found = records.find(key);
    // A lock that ends exactly now has run out: the answer is zero, not a one-second wait.
    if (found == records.end() || found->second.lockedUntil <= at) {
        return std::chrono::seconds(0);
    }
    // Rounded up: a client that waits what it was told is let in.
    return std::chrono::ceil<std::chrono::seconds>(found->second.lockedUntil - at);
}

void SignInThrottle::count(Records& records, const std::string& key, std::size_t limit,
                           std::chrono::steady_clock::time_point at) {
    forgetOld(records, at);
    Record& record = records[key];
    // Drops failures at or before sixty seconds ago: with failures at 0 s and 30 s, a new one at
    // 60 s drops the first and leaves two.
    while (!record.failures.empty() && record.failures.front() <= at - Window) {
        record.failures.pop_front();
    }
    record.failures.push_back(at);
    // Reaching the limit starts the lock and empties the list, so counting starts again from zero
    // once it ends: a fifth failure for a name at 40 s locks it until 100 s.
    if (record.failures.size() >= limit) {
        record.lockedUntil = at + LockTime;
        record.failures.clear();
    }
}

std::chrono::seconds SignInThrottle::waitFor(std::string_view name) {
    const auto at = now();
    std::lock_guard lock(m_mutex);
    return waitIn(m_names, key(name), at);
}

std::chrono::seconds SignInThrottle::waitFor(std::string_view name, std::string_view address) {
    const auto at = now();
    std::lock_guard lock(m_mutex);
    // Each map is looked up on its own and the longer wait wins: 10 s left on the name and 45 s on
    // the address gives 45.
    return std::max(waitIn(m_names, key(name), at), waitIn(m_addresses, std::string(address), at));
}

void SignInThrottle::failed(std::string_view name) {
    const auto at = now();
    std::lock_guard lock(m_mutex);
    count(m_names, key(name), MaxFailures, at);
}

void SignInThrottle::failed(std::string_view name, std::string_view address) {
    const auto at = now();
    std::lock_guard lock(m_mutex);
    count(m_names, key(name), MaxFailures, at);
    count(m_addresses, std::string(address), MaxAddressFailures, at);
}

void SignInThrottle::succeeded(std::string_view name) {
    std::lock_guard lock(m_mutex);
    // Erasing drops the lock as well as the failures.
    m_names.erase(key(name));
}

void SignInThrottle::forgetOld(Records& records, std::chrono::steady_clock::time_point at) {
    // Only once many are held: a sweep per failure would cost more than it saves.
    if (records.size() < 1000) {
        return;
    }
    for (auto it = records.begin(); it != records.end();) {
        const bool recent =
            !it->second.failures.empty() && it->second.failures.back() > at - Window;
        // A record stays while its last failure is inside the window or its lock still runs.
        if (!recent && it->second.lockedUntil <= at) {
            it = records.erase(it);
        } else {
            ++it;
        }
    }
}
