#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QObject>

class TillHandle;

// Writes what is done on the till as a till script: every action that
// changes something, with wait lines holding the real pauses between them,
// so that the file replayed with --script gives the same stream. Each line is
// written out at once, so that a till that is killed leaves what it did.
class Recorder : public QObject
{
public:
    explicit Recorder(const QString &strPath);

    // Opens (and empties) the file, the one time it is opened; on failure
    // strError is one line saying why.
    bool Open(QString &strError);
    // Records what is done on this till from now on.
    void Watch(TillHandle &handle);

private:
    void Write(const QString &strAction);

    QFile file;
    QElapsedTimer sinceLast;
};
