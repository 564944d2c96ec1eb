/*
 * Keeps, under one mutex, a count per channel, operation and outcome and, for known durations, a
 * bucket histogram per channel and operation; the readers copy the maps under the same lock.
 */
#include "CardOperationMetrics.h"

CardOperationMetrics TheCardOperationMetrics;

void CardOperationMetrics::Observe(const std::string& channel, const std::string& operation,
                                   const std::string& outcome, double seconds) {
    std::lock_guard lock(m_mutex);
    ++m_counts[{channel, operation, outcome}];
    if (seconds < 0) {
        return;
    }
    Duration& duration = m_durations[{channel, operation}];
    ++duration.Count;
    duration.Sum += seconds;
    // Only the first bound that holds is counted; above 60 s no bucket is, though Count and Sum
    // still are.
    for (std::size_t i = 0; i < Bounds.size(); ++i) {
        if (seconds <= Bounds[i]) {
            ++duration.Buckets[i];
            break;
        }
    }
}

std::map<CardOperationMetrics::CountKey, uint64_t> CardOperationMetrics::Counts() const {
    std::lock_guard lock(m_mutex);
    return m_counts;
}

std::map<CardOperationMetrics::DurationKey, CardOperationMetrics::Duration>
CardOperationMetrics::Durations() const {
    std::lock_guard lock(m_mutex);
    return m_durations;
}
