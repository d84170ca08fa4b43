#pragma once

#include <QString>

// Writes one line to standard error: "tilvara: " and the text.
void WriteDiagnostic(const QString &strLine);
