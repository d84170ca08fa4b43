#pragma once

#include <QString>

// Opens a file that the till writes its records to (the log, a recording) so
// that no other user can read it or make the till write somewhere else, and
// so that opening never waits: write only, not inherited by child processes,
// non-blocking, a new file created 0600.
//
// Refused, with strProblem saying why: a symbolic link (never followed), and
// a file in a shared sticky folder (such as /tmp) that another user owns,
// which that user could read or swap. A FIFO that no one reads yet is not
// refused: blNoReader is set and the caller tries again later.
struct PrivateFile {
    enum class Mode { Append, Truncate };

    // The descriptor, or -1.
    int fd = -1;
    bool blNoReader = false;
    QString strProblem;

    static PrivateFile Open(const QString &strPath, Mode mode);
};
