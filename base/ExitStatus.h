#pragma once

// The till's exit statuses besides 0, the status of an end as asked. The
// README's manual gives users the same meanings.

// Something the till needed failed: a display for its window, a socket, a
// file or a lane that cannot be used, a till that --send cannot reach or
// that does not answer.
constexpr int FailedStatus = 1;
// A till with no display to show its window on.
constexpr int NoDisplayStatus = FailedStatus;
// A till whose recording lost lines, though all else ended well.
constexpr int RecordingIncomplete = FailedStatus;
// A command line, a script or an action line that cannot be used.
constexpr int BadCommandLine = 2;
// An action the till refused, for a script and --send.
constexpr int RefusedStatus = 3;
