#pragma once

#include <QDeadlineTimer>
#include <QString>

#include <functional>

// The one way the till writes to standard error. Every line goes to one
// writer thread: standard error may be a pipe that nobody reads or a paused
// terminal, and it may be shared with other processes, so it is never made
// non-blocking; the thread waits on it instead of the event loop. Lines that
// do not fit in its queue are lost, and the next line that goes out says how
// many. A standard error that is closed makes the write fail, nothing more.

// Writes one line: "tilvara: " and the text.
void WriteDiagnostic(const QString &strLine);
// Writes one whole line as given, for a line that names its own source
// ("FILE:LINE: reason") or carries the prefix already.
void WriteDiagnosticLine(const QString &strLine);

// Writes text that is already whole lines, as it is, and not to the echo.
void WriteStandardError(const QString &strText);

// Waits until every line so far has been written, at most until the
// deadline; true when they have. What is still queued when the process ends
// is lost.
bool WaitForDiagnostics(QDeadlineTimer deadline);

// Every line written from now on also goes to echo (the --log file), until
// the same owner clears it. One echo at a time; a line the echo writes
// itself does not come back to it.
void SetDiagnosticEcho(const void *owner, std::function<void(const QString &)> echo);
void ClearDiagnosticEcho(const void *owner);
