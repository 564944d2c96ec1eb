#pragma once
// Thread-safety: construction and destruction on one thread (the server's main thread); the
// check runs on the watch's own thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Checks the stations of an encoder file at a hub that has no FIAS link: without the link's
// request workers nobody else looks at an idle station, so the status would tell a stopped
// station reachable, and a running one that was never used unreachable, until a card is asked.
// Runs `check` at once and then every `interval` until destroyed.
class StationWatch {
public:
    StationWatch(std::chrono::milliseconds interval, std::function<void()> check);
    ~StationWatch();
    StationWatch(const StationWatch&) = delete;
    StationWatch& operator=(const StationWatch&) = delete;

private:
    void run();

    const std::chrono::milliseconds m_interval;
    const std::function<void()> m_check;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};
