#pragma once

#include "base/Failure.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <memory>

class LineWriter;
class TillHandle;

// Writes what is done on the till as a till script: every action that
// changes something, with wait lines holding the real pauses between them,
// so that the file replayed with --script gives the same stream. Each line
// goes out at once, through a writer that never holds up the till, so that a
// till that is killed leaves what it did; a line the file cannot take is
// left out whole and counted, and a recording that lost any is incomplete.
class Recorder : public QObject
{
public:
    // blAppend: the recording goes after what the file holds, instead of
    // replacing it.
    Recorder(const QString &strPath, bool blAppend);
    ~Recorder() override;

    // Opens the file, the one time it is opened, as a private file (mode
    // 0600, never through a symbolic link), or says why it cannot. What it
    // held is given up only at the first action, which the recording starts
    // with, and unless the recording is appended it says so now, in one
    // line on standard error.
    std::optional<Failure> Open();
    // Records what is done on this till from now on.
    void Watch(TillHandle &handle);

    // The end of the till: what is queued may go out until the deadline.
    // Returns the lines lost, of the whole recording.
    qint64 Finish(QDeadlineTimer deadline);
    const QString &Path() const;

private:
    void Write(const QString &strAction);

    QString strPath;
    bool blAppend;
    int fd = -1; // the writer's
    std::unique_ptr<LineWriter> writer;
    // Since the last action; invalid before the first.
    QElapsedTimer sinceLast;
};
