#include "RepeatedComparison.h"

#include <algorithm>

namespace {

double median(std::vector<double> values) {
    if (values.empty()) {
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
    result.requests = static_cast<uint64_t>(median(rates) + 0.5);
    result.p50Ms = median(p50);
    result.p99Ms = median(p99);
    result.failures = static_cast<uint64_t>(median(failures) + 0.5);
    result.serverCpuUs = median(cpu);
    return result;
}

} // namespace

RepeatedComparison::RepeatedComparison(Run server, Run baseline, int repetitions) {
    std::vector<double> added;
    std::vector<double> baselineRates;
    for (int r = 0; r < std::max(1, repetitions); ++r) {
        LoadGenerator::Result s;
        LoadGenerator::Result b;
        if (r % 2 == 0) {
            s = server();
            b = baseline();
        } else {
            b = baseline();
            s = server();
        }
        m_serverRuns.push_back(s);
        m_baselineRuns.push_back(b);
        m_ratios.push_back(b.requestsPerSecond() > 0 ? s.requestsPerSecond() / b.requestsPerSecond()
                                                     : 0.0);
        added.push_back(s.p99Ms - b.p99Ms);
        baselineRates.push_back(b.requestsPerSecond());
    }
    m_server = medianResult(m_serverRuns);
    m_baseline = medianResult(m_baselineRuns);
    m_medianRatio = median(m_ratios);
    m_medianAddedP99Ms = median(added);
    const double middle = median(baselineRates);
    const auto [low, high] = std::minmax_element(baselineRates.begin(), baselineRates.end());
    m_baselineSpread = middle > 0 ? (*high - *low) / middle : 0.0;
}

void RepeatedComparison::print(std::FILE* out, const std::string& name) const {
    std::fprintf(out, "%-46s %8.0f/s %8.3f ms %8.3f ms %8llu   %6.2f    %+8.3f ms\n", name.c_str(),
                 m_server.requestsPerSecond(), m_server.p50Ms, m_server.p99Ms,
                 static_cast<unsigned long long>(m_server.failures), m_medianRatio,
                 m_medianAddedP99Ms);
    std::fprintf(out, "%-46s %8.0f/s %8.3f ms %8.3f ms %8llu\n", "    baseline",
                 m_baseline.requestsPerSecond(), m_baseline.p50Ms, m_baseline.p99Ms,
                 static_cast<unsigned long long>(m_baseline.failures));
    std::string ratios;
    for (double ratio : m_ratios) {
        char text[16];
        std::snprintf(text, sizeof text, " %.2f", ratio);
        ratios += text;
    }
    std::string rates;
    for (const LoadGenerator::Result& run : m_baselineRuns) {
        char text[24];
        std::snprintf(text, sizeof text, " %.0f", run.requestsPerSecond());
        rates += text;
    }
    std::fprintf(out,
                 "    %zu runs, ratios%s; baseline%s /s (spread %.0f%%); processor time per "
                 "request %.0f us, baseline %.0f us\n",
                 m_ratios.size(), ratios.c_str(), rates.c_str(), m_baselineSpread * 100,
                 m_server.serverCpuUs, m_baseline.serverCpuUs);
    if (m_baselineSpread > MaxBaselineSpread) {
        std::fprintf(out,
                     "    WARNING: the baseline's rate varied by %.0f%% between runs (more than "
                     "%.0f%%): the machine was busy, these figures are not representative\n",
                     m_baselineSpread * 100, MaxBaselineSpread * 100);
    }
}
