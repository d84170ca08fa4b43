#pragma once

#include <QStringList>
#include <QTemporaryFile>

// Catches what the process writes on standard error while it lives; the
// lines are written to the real standard error too once it ends.
class StderrCapture
{
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Every line so far, without the line ends.
    QStringList Lines();

private:
    QTemporaryFile file;
    int saved = -1;
};
