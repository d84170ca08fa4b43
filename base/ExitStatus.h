#pragma once

// The till's exit statuses, each named once: the program, a script, --send
// and the tests all use these.
namespace ExitStatus {
// Done as asked.
constexpr int Ok = 0;
// Something the command line could not foresee: no display, no till
// answering, a driver that cannot start, a recording that lost lines.
constexpr int Failed = 1;
// A bad option, value or script line, or a file named on the command line
// that cannot be used.
constexpr int BadCommandLine = 2;
// An action the till refused, for a script and --send.
constexpr int Refused = 3;
} // namespace ExitStatus
