/*
 * Records whether an encoder is reachable and when that last changed, stamped in wall-clock UTC
 * milliseconds.
 */
#include "ReachableState.h"

#include <chrono>

ReachableState::ReachableState() : m_sinceUtcMs(NowUtcMs()) {}

void ReachableState::Set(bool reachable) {
    // exchange returns the old state, so a repeated Set keeps the stamp.
    if (m_reachable.exchange(reachable) != reachable) {
        m_sinceUtcMs = NowUtcMs();
    }
}

int64_t ReachableState::NowUtcMs() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
}
