#pragma once

#include "app/CommandLine.h"

// --replay-log: the port serves a log's writes again, with their spacing,
// and the program ends once the last has been delivered. No window, no sale.
// Runs on the application object there is, whose loop a signal ends.
int RunReplay(const TillOptions &options);
