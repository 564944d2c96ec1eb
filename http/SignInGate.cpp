/*
 * Bounds concurrent checks with two counters under one mutex: enter takes a free slot at once or
 * waits on the condition variable, and a Pass's destructor gives its slot back through release.
 */
#include "SignInGate.h"

SignInGate::SignInGate(std::size_t slots, std::size_t queueLength,
                       std::chrono::milliseconds maxWait)
    : m_slots(slots), m_queueLength(queueLength), m_maxWait(maxWait) {}

SignInGate::Pass::~Pass() {
    if (m_gate != nullptr) {
        m_gate->release();
    }
}

std::optional<SignInGate::Pass> SignInGate::enter() {
    std::unique_lock lock(m_mutex);
    if (m_running < m_slots) {
        ++m_running;
        return std::optional<Pass>(std::in_place, *this);
    }
    if (m_waiting >= m_queueLength) {
        return std::nullopt;
    }
    ++m_waiting;
    // The wait returns the predicate's own value, so a slot freed just as the time runs out still
    // counts.
    const bool free = m_freed.wait_for(lock, m_maxWait, [this] { return m_running < m_slots; });
    --m_waiting;
    if (!free) {
        return std::nullopt;
    }
    ++m_running;
    return std::optional<Pass>(std::in_place, *this);
}

void SignInGate::release() {
    {
        std::lock_guard lock(m_mutex);
        --m_running;
    }
    m_freed.notify_one();
}
