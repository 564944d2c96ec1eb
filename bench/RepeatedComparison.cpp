/*
 * Runs several load runs over a number of repetitions and reduces them to medians. The constructor
 * does all the work: it calls every contender and the baseline once per repetition in a rotating
 * order, and records each result and each contender's rate ratio and p99 difference against that
 * repetition's baseline. It then stores the median of each series. After that the object is
 * read-only. The print methods and the ratio queries only read the stored per-repetition results,
 * pairing them by repetition index.
 */
#include "RepeatedComparison.h"

#include <algorithm>

namespace {

// Takes the vector by value so it can be sorted without touching the caller's data. For example
// {3, 1, 2, 10} sorts to {1, 2, 3, 10} and gives (2 + 3) / 2 = 2.5, while {5, 1, 9} gives 5.
double median(std::vector<double> values) {
    if (values.empty()) {
        // An empty series counts as 0, so callers get a number even when there were no
        // repetitions.
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Each figure the median of its own: requests per second, p50, p99, failures.
LoadGenerator::Result medianResult(const std::vector<LoadGenerator::Result>& runs) {
    std::vector<double> rates;
    std::vector<double> p50;
    std::vector<double> p99;
    std::vector<double> failures;
    std::vector<double> cpu;
    for (const LoadGenerator::Result& run : runs) {
        cpu.push_back(run.serverCpuUs);
        rates.push_back(run.requestsPerSecond());
        p50.push_back(run.p50Ms);
        p99.push_back(run.p99Ms);
        failures.push_back(static_cast<double>(run.failures));
    }
    LoadGenerator::Result result;
    // Expressed over one second, so that requestsPerSecond() gives the median rate.
    result.seconds = 1;
    // The median rate becomes a whole request count over one second, rounded to nearest by adding
    // 0.5 before truncating. For example 1234.6/s is stored as 1235 requests.
    result.requests = static_cast<uint64_t>(median(rates) + 0.5);
    result.p50Ms = median(p50);
    result.p99Ms = median(p99);
    // Failures are counted per run, so their median can be a half, as with {0, 1}. Adding 0.5
    // rounds it up to 1.
    result.failures = static_cast<uint64_t>(median(failures) + 0.5);
    result.serverCpuUs = median(cpu);
    return result;
}

} // namespace

// The Run objects live in the by-value parameters, so the pointers collected below stay valid for
// the whole constructor. The index of each Run in `runs` is also its index in every repetition's
// `results`.
RepeatedComparison::RepeatedComparison(std::vector<Run> contenders, Run baseline, int repetitions)
    : m_contenders(contenders.size()) {
    // The baseline is the last of the runs; each repetition starts one further along.
    std::vector<Run*> runs;
    for (Run& run : contenders) {
        runs.push_back(&run);
    }
    runs.push_back(&baseline);
    const std::size_t count = runs.size();
    std::vector<std::vector<double>> added(contenders.size());
    std::vector<double> baselineRates;
    // Fewer than one repetition is treated as one. This way the baseline series is never empty
    // when the spread is computed below.
    for (int r = 0; r < std::max(1, repetitions); ++r) {
        std::vector<LoadGenerator::Result> results(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Repetition r starts with run r % count. With two contenders and the baseline (count
            // 3), repetition 0 runs 0, 1, 2, repetition 1 runs 1, 2, 0, and repetition 2 runs 2,
            // 0, 1. Each result is stored under its own index, whatever the order.
            const std::size_t which = (i + static_cast<std::size_t>(r)) % count;
            results[which] = (*runs[which])();
        }
        // The baseline was pushed last, so the last result is always the baseline's.
        const LoadGenerator::Result& b = results.back();
        m_baselineRuns.push_back(b);
        baselineRates.push_back(b.requestsPerSecond());
        for (std::size_t c = 0; c < contenders.size(); ++c) {
            const LoadGenerator::Result& s = results[c];
            m_contenders[c].runs.push_back(s);
            // A repetition whose baseline served nothing gets a ratio of 0 rather than a division
            // by zero.
            m_contenders[c].ratios.push_back(
                b.requestsPerSecond() > 0 ? s.requestsPerSecond() / b.requestsPerSecond() : 0.0);
            // The p99 difference is kept per repetition and its median is taken later. This is not
            // the difference of the two medians.
            added[c].push_back(s.p99Ms - b.p99Ms);
        }
    }
    for (std::size_t c = 0; c < contenders.size(); ++c) {
        Contender& contender = m_contenders[c];
        contender.median = medianResult(contender.runs);
        contender.medianRatio = median(contender.ratios);
        contender.medianAddedP99Ms = median(added[c]);
    }
    m_baseline = medianResult(m_baselineRuns);
    const double middle = median(baselineRates);
    const auto [low, high] = std::minmax_element(baselineRates.begin(), baselineRates.end());
    // For example baseline rates of 900, 1000 and 1100/s give (1100 - 900) / 1000 = 0.20. A zero
    // median gives a spread of 0.
    m_baselineSpread = middle > 0 ? (*high - *low) / middle : 0.0;
}

void RepeatedComparison::print(std::FILE* out, const std::vector<std::string>& names,
                               const std::string& baselineName) const {
    for (std::size_t c = 0; c < m_contenders.size(); ++c) {
        const Contender& contender = m_contenders[c];
        // A contender without a name in `names` is printed as "?".
        const std::string name = c < names.size() ? names[c] : "?";
        std::fprintf(out, "%-46s %8.0f/s %8.3f ms %8.3f ms %8llu   %6.2f    %+8.3f ms\n",
                     name.c_str(), contender.median.requestsPerSecond(), contender.median.p50Ms,
                     contender.median.p99Ms,
                     static_cast<unsigned long long>(contender.median.failures),
                     contender.medianRatio, contender.medianAddedP99Ms);
    }
    std::fprintf(out, "%-46s %8.0f/s %8.3f ms %8.3f ms %8llu\n", baselineName.c_str(),
                 m_baseline.requestsPerSecond(), m_baseline.p50Ms, m_baseline.p99Ms,
                 static_cast<unsigned long long>(m_baseline.failures));
    // Builds the summary line's pieces. A semicolon goes between contenders' ratio lists, for
    // example " 0.95 0.97; 0.80 0.82". Each CPU figure ends with ", ", which leads straight into
    // the "baseline" text of the format below.
    std::string ratios;
    std::string cpu;
    for (std::size_t c = 0; c < m_contenders.size(); ++c) {
        ratios += c == 0 ? "" : ";";
        for (double ratio : m_contenders[c].ratios) {
            char text[16];
            std::snprintf(text, sizeof text, " %.2f", ratio);
            ratios += text;
        }
        char text[32];
        std::snprintf(text, sizeof text, "%.0f us, ", m_contenders[c].median.serverCpuUs);
        cpu += text;
    }
    std::string rates;
    for (const LoadGenerator::Result& run : m_baselineRuns) {
        char text[24];
        std::snprintf(text, sizeof text, " %.0f", run.requestsPerSecond());
        rates += text;
    }
    std::fprintf(out,
                 "    %zu runs, ratios%s; baseline%s /s (spread %.0f%%); processor time per "
                 "request %sbaseline %.0f us\n",
                 m_baselineRuns.size(), ratios.c_str(), rates.c_str(), m_baselineSpread * 100,
                 cpu.c_str(), m_baseline.serverCpuUs);
    // The warning uses the same spread that is printed on the line above. It appears only when
    // that spread is strictly greater than MaxBaselineSpread.
    if (m_baselineSpread > MaxBaselineSpread) {
        std::fprintf(out,
                     "    WARNING: the baseline's rate varied by %.0f%% between runs (more than "
                     "%.0f%%): the machine was busy, these figures are not representative\n",
                     m_baselineSpread * 100, MaxBaselineSpread * 100);
    }
}

namespace {

// Formats each ratio with two decimals, each one after a space. This matches the per-repetition
// lists printed by print().
std::string listed(const std::vector<double>& ratios) {
    std::string text;
    for (double ratio : ratios) {
        char number[16];
        std::snprintf(number, sizeof number, " %.2f", ratio);
        text += number;
    }
    return text;
}

} // namespace

// at() throws std::out_of_range for a contender index that does not exist. Runs are paired by
// repetition index, up to the shorter of the two series. A repetition where b served nothing gives
// 0.
std::vector<double> RepeatedComparison::ratiosBetween(std::size_t a, std::size_t b) const {
    const std::vector<LoadGenerator::Result>& over = m_contenders.at(a).runs;
    const std::vector<LoadGenerator::Result>& under = m_contenders.at(b).runs;
    std::vector<double> ratios;
    for (std::size_t r = 0; r < over.size() && r < under.size(); ++r) {
        const double rate = under[r].requestsPerSecond();
        ratios.push_back(rate > 0 ? over[r].requestsPerSecond() / rate : 0.0);
    }
    return ratios;
}

double RepeatedComparison::medianRatioBetween(std::size_t a, std::size_t b) const {
    return median(ratiosBetween(a, b));
}

void RepeatedComparison::printRatioBetween(std::FILE* out, std::size_t a, std::size_t b,
                                           const std::string& label, double target) const {
    const double ratio = medianRatioBetween(a, b);
    std::fprintf(out, "    %s %.2f (runs%s), target >= %.2f: %s\n", label.c_str(), ratio,
                 listed(ratiosBetween(a, b)).c_str(), target, ratio >= target ? "met" : "NOT MET");
}

// Each repetition's p50 is divided by the baseline's p50 from the same repetition. A baseline p50
// of 0 gives a ratio of 0.
std::vector<double> RepeatedComparison::p50Ratios(std::size_t contender) const {
    const std::vector<LoadGenerator::Result>& runs = m_contenders.at(contender).runs;
    std::vector<double> ratios;
    for (std::size_t r = 0; r < runs.size() && r < m_baselineRuns.size(); ++r) {
        const double p50 = m_baselineRuns[r].p50Ms;
        ratios.push_back(p50 > 0 ? runs[r].p50Ms / p50 : 0.0);
    }
    return ratios;
}

double RepeatedComparison::medianP50Ratio(std::size_t contender) const {
    return median(p50Ratios(contender));
}

void RepeatedComparison::printP50Ratio(std::FILE* out, std::size_t contender,
                                       const std::string& label, double limit) const {
    // A run with zero requests has no latencies, so its p50 would mean nothing. A single such run
    // is enough to print "not measured" instead of a verdict.
    for (const LoadGenerator::Result& run : m_contenders.at(contender).runs) {
        if (run.requests == 0) {
            // No latency without an answer: the target is neither met nor measured.
            std::fprintf(out, "    %s not measured (a run had no answer that passed the check)\n",
                         label.c_str());
            return;
        }
    }
    const double ratio = medianP50Ratio(contender);
    std::fprintf(out, "    %s %.2f (runs%s), target <= %.2f: %s\n", label.c_str(), ratio,
                 listed(p50Ratios(contender)).c_str(), limit, ratio <= limit ? "met" : "NOT MET");
}
