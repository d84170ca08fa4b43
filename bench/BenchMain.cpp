#include "bench/BenchMain.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>

namespace {

std::string Key(const benchmark::BenchmarkReporter::Run &run)
{
    return run.run_name.args.empty() ? run.run_name.function_name
                                     : run.run_name.function_name + "/" + run.run_name.args;
}

// Keeps the median of every benchmark (or its only run, without repetitions)
// while the console shows the usual table.
class MedianCollector : public benchmark::ConsoleReporter
{
public:
    MedianCollector()
        : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular)
    {
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.error_occurred)
                errors[Key(run)] = run.error_message;
            else if (run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median" : run.repetitions <= 1)
                medians[Key(run)] = run;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, Run> medians;
    std::map<std::string, std::string> errors;
};

} // namespace

int RunBenchmarks(int argc, char **argv, const std::vector<Ratio> &ratios)
{
    std::vector<char *> args{argv[0]};
    static char repetitions[] = "--benchmark_repetitions=10";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.end(), {repetitions, interleave, aggregates});
    args.insert(args.end(), argv + 1, argv + argc);
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 2;

    MedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::printf("\n%-40s %12s %12s %8s %8s\n", "Ratio of medians (subject / reference)", "subject", "reference",
                "ratio", "goal");
    for (const Ratio &ratio : ratios) {
        const auto s = collector.medians.find(ratio.subject);
        const auto r = collector.medians.find(ratio.reference);
        if (s == collector.medians.end() || r == collector.medians.end()) {
            const auto e = collector.errors.count(ratio.subject) ? collector.errors.find(ratio.subject)
                                                                 : collector.errors.find(ratio.reference);
            std::printf("%-40s %s\n", ratio.label.c_str(),
                        e != collector.errors.end() ? ("failed: " + e->second).c_str() : "not run");
            continue;
        }
        double sv, rv;
        if (ratio.counter.empty()) {
            sv = s->second.GetAdjustedRealTime();
            rv = r->second.GetAdjustedRealTime();
        } else {
            sv = s->second.counters.at(ratio.counter).value;
            rv = r->second.counters.at(ratio.counter).value;
        }
        const std::string unit = ratio.counter.empty() ? benchmark::GetTimeUnitString(s->second.time_unit)
                                                       : ratio.counter;
        char subject[64], reference[64];
        std::snprintf(subject, sizeof subject, "%.4g %s", sv, unit.c_str());
        std::snprintf(reference, sizeof reference, "%.4g %s", rv, unit.c_str());
        const double value = rv > 0 ? sv / rv : 0;
        if (ratio.limit >= 0)
            std::printf("%-40s %12s %12s %8s %7.4g %s\n", ratio.label.c_str(), subject, reference, "-", ratio.limit,
                        sv <= ratio.limit ? "met" : "NOT MET");
        else if (ratio.goal > 0)
            std::printf("%-40s %12s %12s %7.2fx %7.2fx %s\n", ratio.label.c_str(), subject, reference, value,
                        ratio.goal, value <= ratio.goal ? "met" : "NOT MET");
        else
            std::printf("%-40s %12s %12s %7.2fx %8s\n", ratio.label.c_str(), subject, reference, value, "-");
    }
    std::fflush(stdout);
    return 0;
}
