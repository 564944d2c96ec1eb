#pragma once
// Thread-safety: Observe and the readers from any thread (one short lock each).

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

// Counts of the card operations of every channel and how long they took, for the metrics. Fed
// where every channel already passes (beside the key journal's entry), so that a channel added
// later counts without a line of its own.
class CardOperationMetrics {
public:
    // The upper bounds of the duration buckets, in seconds: a card on the pad takes a few tenths,
    // a station over the network or a slow encoder seconds, a silent station its whole timeout.
    static constexpr std::array<double, 10> Bounds = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};

    struct Duration {
        std::array<uint64_t, Bounds.size()> Buckets{}; // per bound, not cumulative
        uint64_t Count = 0;
        double Sum = 0;
    };
    // channel, operation, outcome
    using CountKey = std::tuple<std::string, std::string, std::string>;
    // channel, operation
    using DurationKey = std::tuple<std::string, std::string>;

    // One finished operation; `seconds` < 0 when its duration is not known (counted only).
    void Observe(const std::string& channel, const std::string& operation,
                 const std::string& outcome, double seconds);

    std::map<CountKey, uint64_t> Counts() const;
    std::map<DurationKey, Duration> Durations() const;

private:
    mutable std::mutex m_mutex;
    std::map<CountKey, uint64_t> m_counts;
    std::map<DurationKey, Duration> m_durations;
};

extern CardOperationMetrics TheCardOperationMetrics;
