#pragma once
// Thread-safety: one controlling thread.

#include "LoadGenerator.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// One load run several times against the server and the baseline, alternately (server first in
// one repetition, baseline first in the next), so that both meet the same spells of a busy
// machine; the figures are the medians of the repetitions, and the ratio is the median of the
// repetitions' own ratios.
class RepeatedComparison {
public:
    using Run = std::function<LoadGenerator::Result()>;

    // How far the baseline's rate may vary between repetitions (max - min over the median)
    // before the figures are called unrepresentative.
    static constexpr double MaxBaselineSpread = 0.20;

    RepeatedComparison(Run server, Run baseline, int repetitions);

    // The median of the repetitions' figures.
    const LoadGenerator::Result& server() const { return m_server; }
    const LoadGenerator::Result& baseline() const { return m_baseline; }
    double medianRatio() const { return m_medianRatio; }
    // The median of the repetitions' differences of the p99 latency (server minus baseline).
    double medianAddedP99Ms() const { return m_medianAddedP99Ms; }
    // (max - min) / median of the baseline's rates.
    double baselineSpread() const { return m_baselineSpread; }
    // Every repetition's server results, e.g. to add up their requests.
    const std::vector<LoadGenerator::Result>& serverRuns() const { return m_serverRuns; }

    // The server's line, the baseline's, the repetitions' ratios, and a warning line when the
    // baseline's rate varied by more than MaxBaselineSpread.
    void print(std::FILE* out, const std::string& name) const;

private:
    std::vector<LoadGenerator::Result> m_serverRuns;
    std::vector<LoadGenerator::Result> m_baselineRuns;
    std::vector<double> m_ratios;
    LoadGenerator::Result m_server;
    LoadGenerator::Result m_baseline;
    double m_medianRatio = 0;
    double m_medianAddedP99Ms = 0;
    double m_baselineSpread = 0;
};
