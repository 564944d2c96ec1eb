/*
 * Runs the check on its own thread, once at once and then after each interval, until the
 * destructor sets m_stop under the mutex and wakes it.
 */
#include "StationWatch.h"

StationWatch::StationWatch(std::chrono::milliseconds interval, std::function<void()> check)
    : m_interval(interval), m_check(std::move(check)), m_thread([this] { run(); }) {}

StationWatch::~StationWatch() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void StationWatch::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        lock.unlock();
        m_check();
        lock.lock();
        m_wake.wait_for(lock, m_interval, [this] { return m_stop; });
    }
}
