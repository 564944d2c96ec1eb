#pragma once
// Thread-safety: one controlling thread.

#include "LoadGenerator.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// One load run several times against one or more contenders (the server, our listener alone)
// and the baseline, in turn, the order rotating from one repetition to the next, so that all
// meet the same spells of a busy machine; the figures are the medians of the repetitions, and
// each contender's ratio is the median of the repetitions' own ratios to the baseline.
class RepeatedComparison {
public:
    using Run = std::function<LoadGenerator::Result()>;

    // How far the baseline's rate may vary between repetitions (max - min over the median)
    // before the figures are called unrepresentative.
    static constexpr double MaxBaselineSpread = 0.20;

    RepeatedComparison(std::vector<Run> contenders, Run baseline, int repetitions);

    // The median of the repetitions' figures; contender 0 is the server.
    const LoadGenerator::Result& server() const { return m_contenders.front().median; }
    const LoadGenerator::Result& baseline() const { return m_baseline; }
    double medianRatio(std::size_t contender = 0) const {
        return m_contenders.at(contender).medianRatio;
    }
    // The median of the repetitions' differences of the p99 latency (contender minus baseline).
    double medianAddedP99Ms(std::size_t contender = 0) const {
        return m_contenders.at(contender).medianAddedP99Ms;
    }
    // The median of the repetitions' own ratios of contender a's rate to contender b's: a
    // second yardstick run as a contender (b) is met in the same repetitions as the others.
    double medianRatioBetween(std::size_t a, std::size_t b) const;
    // The median of the repetitions' own ratios of a contender's p50 latency to the baseline's.
    double medianP50Ratio(std::size_t contender) const;
    // (max - min) / median of the baseline's rates.
    double baselineSpread() const { return m_baselineSpread; }
    // Every repetition's server results, e.g. to add up their requests.
    const std::vector<LoadGenerator::Result>& serverRuns() const {
        return m_contenders.front().runs;
    }

    // A line for each contender (named in `names`, in order) with its ratio, the baseline's
    // line, the repetitions' ratios, and a warning line when the baseline's rate varied by more
    // than MaxBaselineSpread. A comparison against another configuration of our own server
    // names that as its baseline.
    void print(std::FILE* out, const std::vector<std::string>& names,
               const std::string& baselineName = "    bare baseline") const;

    // One line for contender a against contender b: the median ratio, the repetitions' own,
    // and whether it reaches `target`.
    void printRatioBetween(std::FILE* out, std::size_t a, std::size_t b, const std::string& label,
                           double target) const;

    // One line for a contender's p50 latency against the baseline's: the median ratio, the
    // repetitions' own, and whether it stays at or below `limit`.
    void printP50Ratio(std::FILE* out, std::size_t contender, const std::string& label,
                       double limit) const;

private:
    std::vector<double> ratiosBetween(std::size_t a, std::size_t b) const;
    std::vector<double> p50Ratios(std::size_t contender) const;

    struct Contender {
        std::vector<LoadGenerator::Result> runs;
        std::vector<double> ratios;
        LoadGenerator::Result median;
        double medianRatio = 0;
        double medianAddedP99Ms = 0;
    };
    std::vector<Contender> m_contenders;
    std::vector<LoadGenerator::Result> m_baselineRuns;
    LoadGenerator::Result m_baseline;
    double m_baselineSpread = 0;
};
