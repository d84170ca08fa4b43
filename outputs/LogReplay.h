#pragma once

#include "base/Failure.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <optional>

// The write records of a stream's log (StreamLog), read back to be served
// again: each write's bytes and its time.
struct LoggedWrite {
    // Milliseconds since the epoch, UTC.
    qint64 AtMs = 0;
    QByteArray bytes;
};

// Every write record of the file, in order; the other records are passed
// over. A line that is no record of a log, a write without its bytes or its
// time, or a last line cut off before its line end is refused as
// "PATH:LINE: reason", with the status of a bad command line.
std::optional<Failure> ReadLoggedWrites(const QString &strPath, QVector<LoggedWrite> &writes);
