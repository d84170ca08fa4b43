#include "base/SeededGenerator.h"

SeededGenerator::SeededGenerator(quint64 Seed)
    : engine(Seed)
{
}

quint64 SeededGenerator::Uniform(quint64 low, quint64 high)
{
    const quint64 span = high - low + 1;
    // A span of 2^64 wraps to 0: every value is in range.
    return span == 0 ? engine() : low + engine() % span;
}

bool SeededGenerator::Chance(double p)
{
    return double(engine() >> 11) * (1.0 / 9007199254740992.0) < p;
}

quint64 SeededGenerator::NewSeed()
{
    std::random_device device;
    return (quint64(device()) << 32) ^ device();
}
