#pragma once

#include <functional>

class MainWindow;
struct CommandLine;

// How long the end of the stream may hold up the exit, however the till
// ends: long enough for any client that reads, short enough for the operator
// never to notice one that reads nothing.
constexpr int FinishMs = 1500;
// Of that, what is kept for after the waits: resetting the clients that did
// not take everything, and the exit itself, which take about 60 ms for 3,000
// such clients. The clients, receivers and the log are waited for the rest.
constexpr int CloseReserveMs = 300;
constexpr int FinishWaitMs = FinishMs - CloseReserveMs;

// How long standard error may take its last lines once the stream has ended;
// what a standard error that takes nothing still holds then is lost.
constexpr int DiagnosticsDrainMs = 250;
// And the recording's last lines.
constexpr int RecordDrainMs = 250;

// Writes one line to stderr, naming the font package, when the system has no
// font at all (the window would be blank). Returns whether it wrote.
bool WarnIfNoFont();
// Writes one line to stderr when the screen is smaller than the window.
// Returns whether it wrote.
bool WarnIfScreenTooSmall();

// The till's whole life, shared by main and the test harness: start-up, the
// window, the event loop and an orderly end of the transaction stream.
// started runs once the window is shown, just before the event loop.
//
// Every way of ending runs the same end: closing the main window (the help
// window goes with it), SIGTERM, SIGINT and SIGHUP return the event loop's
// exit code, 0. When the display connection breaks, Qt exits the process
// from inside its event loop with status 1; the end still runs then, from an
// exit handler.
int RunTill(int &argc, char **argv, const std::function<void(MainWindow &)> &started = {});
// The same with the command line read already, as the window's module runs
// it for the tilvara executable.
int RunReadTill(const CommandLine &line, int &argc, char **argv, const std::function<void(MainWindow &)> &started = {});
