#pragma once

#include <QString>

#include <functional>

// The one way the till writes to standard error. A standard error that is
// closed or read by no one makes the write fail, nothing more.

// Writes one line: "tilvara: " and the text.
void WriteDiagnostic(const QString &strLine);
// Writes one whole line as given, for a line that names its own source
// ("FILE:LINE: reason") or carries the prefix already.
void WriteDiagnosticLine(const QString &strLine);

// Every line written from now on also goes to echo (the --log file), until
// the same owner clears it. One echo at a time; a line the echo writes
// itself does not come back to it.
void SetDiagnosticEcho(const void *owner, std::function<void(const QString &)> echo);
void ClearDiagnosticEcho(const void *owner);
