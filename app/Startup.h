#pragma once

#include <functional>

class MainWindow;

// Lets the till keep as many clients as the system allows a process without
// privileges: raises the soft limit on open descriptors to the hard limit
// (never the hard limit itself).
void RaiseDescriptorLimit();

// Writes one line to stderr, naming the font package, when the system has no
// font at all (the window would be blank). Returns whether it wrote.
bool WarnIfNoFont();

// The till's whole life, shared by main and the test harness: start-up, the
// window, the event loop and an orderly end of the transaction stream.
// started runs once the window is shown, just before the event loop.
// Returns the event loop's exit code.
int RunTill(int &argc, char **argv, const std::function<void(MainWindow &)> &started = {});
