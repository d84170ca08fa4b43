#pragma once

#include <string>
#include <vector>

// One line of the closing table: the median of a subject against the median
// of its reference, measured in the same run.
struct Ratio
{
    std::string label;     // what the line measures, e.g. "fan-out, N=100"
    std::string subject;   // benchmark name, with its argument: "fanout/till/100"
    std::string reference; // benchmark name of the reference
    double goal = 0;       // the subject may take at most goal x the reference; 0: no goal
    std::string counter;   // compare this user counter instead of the time
    double limit = -1;     // with a counter: the subject's value may be at most this
};

// Runs every registered benchmark with repetitions interleaved at random, so
// that drift of the machine falls on subject and reference alike, then prints
// the ratios of the medians. Defaults: 10 repetitions, aggregates only; any
// --benchmark_* option given on the command line wins.
int RunBenchmarks(int argc, char **argv, const std::vector<Ratio> &ratios);
