#pragma once

#include "app/CommandLine.h"

#include <QStringList>

// What the tilvara executable does before the window's libraries are ever
// loaded: it reads the command line, answers what needs no window (--help,
// --version, --menu, a bad option, --send, --wait-ready) with Qt Core alone,
// and hands anything else to the window's module. Qt Core and Network only.

// Writes a failure at start, the one place that does, and gives its status.
int Said(const Failure &failure);

// A command line that does not run the till: its output or its failure.
int Leave(const CommandLine &line);

// A client of a running till: --send or --wait-ready.
bool IsClient(const CommandLine &line);
int RunClient(const CommandLine &line);

// The whole program, as main runs it.
int Launch(int &argc, char **argv);

// The window's module: the file beside the executable and the function it
// runs the till with, RunReadTill (app/Startup.h).
#define TILVARA_WINDOW_MODULE "tilvara_window"
#define TILVARA_WINDOW_RUN "tilvara_run_window"
using RunWindowFn = int (*)(const CommandLine *line, int *argc, char **argv);
