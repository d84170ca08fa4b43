#pragma once

#include <QDeadlineTimer>
#include <QString>

// Every line the till writes on standard error goes through here, to one
// writer thread: standard error may be a pipe that nobody reads or a paused
// terminal, and it may be shared with other processes, so it is never made
// non-blocking; the thread waits on it instead of the event loop. Lines that
// do not fit in its queue are lost, and the next line that goes out says how
// many.

// Writes one line: "tilvara: " and the text.
void WriteDiagnostic(const QString &strLine);

// Writes text that is already whole lines, as it is.
void WriteStandardError(const QString &strText);

// Waits until every line so far has been written, at most until the
// deadline; true when they have. What is still queued when the process ends
// is lost.
bool WaitForDiagnostics(QDeadlineTimer deadline);
