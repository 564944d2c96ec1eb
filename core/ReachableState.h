#pragma once
// Thread-safety: any thread (atomics); Set from the threads that use the encoder, the readers
// from any.

#include <atomic>
#include <cstdint>

// Whether an encoder could be used at its last use, and since when that has been so: what the
// status page and the metrics show without asking the encoder anything.
class ReachableState {
public:
    // Not reachable, since now (the server's start, for the encoders made at start-up).
    ReachableState();

    // Moves the "since" moment only when the state changes.
    void Set(bool reachable);
    bool Reachable() const { return m_reachable.load(); }
    // The moment of the last change (or of construction), as UTC milliseconds.
    int64_t SinceUtcMs() const { return m_sinceUtcMs.load(); }

    // The system clock now, as UTC milliseconds.
    static int64_t NowUtcMs();

private:
    std::atomic<bool> m_reachable{false};
    std::atomic<int64_t> m_sinceUtcMs;
};
