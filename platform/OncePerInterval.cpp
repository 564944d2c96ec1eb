/*
 * Keeps, under one mutex, the time each key was last admitted. A known key passes again once its
 * interval has elapsed, and a new key is stored only while fewer than capacity keys are held.
 */
#include "platform/OncePerInterval.h"

OncePerInterval::OncePerInterval(Clock::duration interval, std::size_t capacity)
    : m_interval(interval), m_capacity(capacity) {}

bool OncePerInterval::admit(const std::string& key, Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    const auto found = m_last.find(key);
    if (found != m_last.end()) {
        // A refused key's time is not refreshed, so a steady flood is still admitted once per
        // interval rather than shut out.
        if (now - found->second < m_interval) {
            return false;
        }
        found->second = now;
        return true;
    }
    if (m_last.size() >= m_capacity) {
        std::erase_if(m_last, [&](const auto& entry) { return now - entry.second >= m_interval; });
        if (m_last.size() >= m_capacity) {
            return false;
        }
    }
    m_last.emplace(key, now);
    return true;
}
