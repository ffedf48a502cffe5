/*
 * Runs the Google Benchmark benchmarks with a reporter that prints the usual table to standard
 * error and keeps each run's time per iteration in seconds. Comparisons arrive before main through
 * RegisterComparison, called from static initializers in the benchmark files. After the runs, each
 * comparison whose two benchmarks both ran prints its reference-over-ours ratio on standard
 * output, beside its goal or, with no goal, beside both times.
 */
#include "bench/comparison.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace oxel::bench {
namespace {

std::vector<Comparison>& Comparisons() {
    // A function-local static, so it already exists when other files' static initializers register
    // into it, whatever their order.
    static std::vector<Comparison> comparisons;
    return comparisons;
}

/// Shows the usual table on standard error and keeps each run's time per iteration.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Aggregate rows such as means and errored runs are skipped; with repetitions, the
            // last run under a name wins.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                // Dividing by the unit multiplier gives seconds: 12 in milliseconds becomes 0.012.
                m_seconds[run.benchmark_name()] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
    }
    const std::map<std::string, double>& Times() const { return m_seconds; }

private:
    std::map<std::string, double> m_seconds;
};

/// Two decimals, or two significant digits for small ratios so they do not print as 0.00.
std::string Figure(double ratio) {
    char text[32];
    // 3.456 prints as 3.46, and 0.0123 as 0.012.
    std::snprintf(text, sizeof text, ratio >= 0.1 ? "%.2f" : "%.2g", ratio);
    return text;
}

} // namespace

int RegisterComparison(const Comparison& comparison) {
    Comparisons().push_back(comparison);
    // Returns an int so that calls can initialize the registered arrays at namespace scope.
    return 0;
}

} // namespace oxel::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    oxel::bench::RecordingReporter reporter;
    // The table goes to standard error, leaving standard output for the comparison lines alone.
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    int missing = 0;
    for (const auto& comparison : oxel::bench::Comparisons()) {
        const auto ours = reporter.Times().find(comparison.ours);
        const auto reference = reporter.Times().find(comparison.reference);
        if (ours == reporter.Times().end() || reference == reporter.Times().end()) {
            ++missing;
            continue;
        }
        // Above 1 means ours is faster: a reference of 0.2 s against ours at 0.01 s prints 20.00.
        const std::string ratio = oxel::bench::Figure(reference->second / ours->second);
        if (comparison.goal > 0) {
            std::printf("%s: %s x %s (goal >= %s)\n", comparison.figure, ratio.c_str(),
                        comparison.referenceLabel, oxel::bench::Figure(comparison.goal).c_str());
        } else {
            std::printf("%s: %s x %s (no goal; ours %.3g s, %s %.3g s)\n", comparison.figure,
                        ratio.c_str(), comparison.referenceLabel, ours->second,
                        comparison.referenceLabel, reference->second);
        }
    }
    // The warning appears only when no comparison had both of its runs, and the exit code stays 0
    // either way.
    if (missing > 0 && missing == static_cast<int>(oxel::bench::Comparisons().size())) {
        std::fprintf(stderr, "no comparison had both of its runs (filtered out?)\n");
    }
    return 0;
}
