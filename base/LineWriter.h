#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <functional>
#include <memory>

// Writes whole lines to a descriptor without ever making its caller wait: a
// thread of its own does the writing, from a bounded queue. A descriptor that
// takes nothing (a pipe nobody reads, a paused terminal, a FIFO whose reader
// sleeps) holds up only that thread.
//
// A line is written whole or left out whole: one that does not fit in the
// queue is dropped, and one that a regular file cannot take (a full disk) is
// cut back off the file. Each is counted. The first failure of an episode is
// one notice with its real reason; when writing works again, one notice and
// one line in the output itself say how many lines were lost.
class LineWriter
{
public:
    // What may wait for a descriptor that takes its lines too slowly.
    static constexpr qint64 MaxQueued = 1024 * 1024;

    struct Sayings {
        // Receives notices (from any thread), for example to write them on
        // standard error; empty where they have nowhere to go.
        std::function<void(const QString &strNotice)> notice;
        // The line written into the output itself before the first line
        // after lines were lost; empty for none.
        std::function<QByteArray(qint64 Lost)> lostLine;
    };

    // fd may be -1 (lines then queue until Attach); blOwned closes it at the
    // end. strName names the output in notices, as in "--log /tmp/x".
    LineWriter(int fd, bool blOwned, const QString &strName, Sayings sayings);
    // Stops the thread, which goes once its current write returns.
    ~LineWriter();
    LineWriter(const LineWriter &) = delete;
    LineWriter &operator=(const LineWriter &) = delete;

    void Attach(int fd);

    // Queues text of whole lines, each ending in a line feed; false when it
    // was dropped.
    bool Write(const QByteArray &lines);

    // Waits until everything queued has been written, at most until the
    // deadline; true when it has.
    bool WaitWritten(QDeadlineTimer deadline);

    // The end: what the deadline leaves unwritten is dropped and counted, and
    // nothing is written any more.
    void Finish(QDeadlineTimer deadline);

    // Lines lost so far: an output that lost any is incomplete.
    qint64 LinesLost() const;

    // Writes from done on as much as the descriptor takes now, moving done
    // on: 0 once all of it is written, EAGAIN when it takes no more yet, or
    // the error of the write that failed.
    static int WriteAvailable(int fd, const QByteArray &text, qint64 &done);

    struct State;

private:
    std::shared_ptr<State> state;
};
