#include "SignInThrottle.h"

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

std::chrono::seconds SignInThrottle::waitFor(std::string_view name) {
    const auto at = now();
    std::lock_guard lock(m_mutex);
    const auto found = m_names.find(key(name));
    if (found == m_names.end() || found->second.lockedUntil <= at) {
        return std::chrono::seconds(0);
    }
    // Rounded up: a client that waits what it was told is let in.
    return std::chrono::ceil<std::chrono::seconds>(found->second.lockedUntil - at);
}

void SignInThrottle::failed(std::string_view name) {
    const auto at = now();
    std::lock_guard lock(m_mutex);
    forgetOld(at);
    Record& record = m_names[key(name)];
    while (!record.failures.empty() && record.failures.front() <= at - Window) {
        record.failures.pop_front();
    }
    record.failures.push_back(at);
    if (record.failures.size() >= static_cast<std::size_t>(MaxFailures)) {
        record.lockedUntil = at + LockTime;
        record.failures.clear();
    }
}

void SignInThrottle::succeeded(std::string_view name) {
    std::lock_guard lock(m_mutex);
    m_names.erase(key(name));
}

void SignInThrottle::forgetOld(std::chrono::steady_clock::time_point at) {
    // Only once many names are held: a sweep per failure would cost more than it saves.
    if (m_names.size() < 1000) {
        return;
    }
    for (auto it = m_names.begin(); it != m_names.end();) {
        const bool recent =
            !it->second.failures.empty() && it->second.failures.back() > at - Window;
        if (!recent && it->second.lockedUntil <= at) {
            it = m_names.erase(it);
        } else {
            ++it;
        }
    }
}
