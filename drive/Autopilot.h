#pragma once

#include <QStringList>

#include "base/SeededGenerator.h"

// Invents realistic sales as till script lines: 1 to 8 items, now and then a
// typed quantity, a deleted line or a cancelled sale; paid exactly, with
// nothing typed or the total typed, over the total, or first short and then
// corrected. The same seed gives the same lines.
class Autopilot
{
public:
    // rate: sales a minute, for the waits between the actions.
    Autopilot(quint64 seed, double rate);

    // The next sale, started with the till idle and its keypad clear; every
    // line is one the till takes, but a short cash, marked "refused", that
    // a later cash corrects.
    QStringList NextSale();

private:
    int Uniform(int low, int high);
    bool Chance(double p);

    SeededGenerator generator;
    double rate;
};
