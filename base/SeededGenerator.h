#pragma once

#include <QtGlobal>

#include <random>

// A generator whose draws are the same on every standard library: the
// engine's output is fixed by the standard for a given seed, while the
// standard distributions are not, so the draws are made here by hand.
class SeededGenerator
{
public:
    explicit SeededGenerator(quint64 Seed);

    // A seed for a run that was given none, different each time; the run
    // shows it, so that it can be repeated.
    static quint64 NewSeed();

    // A whole number from low to high, both included.
    quint64 Uniform(quint64 low, quint64 high);
    // True with the probability p (never for 0, always for 1).
    bool Chance(double p);

private:
    std::mt19937_64 engine;
};
