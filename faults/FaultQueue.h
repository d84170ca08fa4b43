#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>

#include "faults/FaultPlan.h"

// Hands one client's planned writes on at their times, in order: a piece
// waits its hold once it is next to go, a stall holds everything after its
// write and then lets it all go at once, a reset ends what waits. One a
// client (or target), beside its FaultStream.
class FaultQueue : public QObject
{
    Q_OBJECT
public:
    // write hands bytes to the client at once; reset resets its connection.
    // Either may delete the queue.
    FaultQueue(QObject *parent, std::function<void(const QByteArray &)> write, std::function<void()> reset);

    // Queues the plan behind what waits; what is due goes before it returns.
    void Add(const FaultPlan &plan);
    // Nothing waits.
    bool IsEmpty() const;
    // The till ends: what waits goes now, holds and stalls cut short; a
    // reset still ends it.
    void Flush();

private:
    struct Step {
        enum Kind { Piece, Stall, Reset } kind;
        QByteArray bytes;
        int Ms;
    };

    // Lets go what is due, until a hold or a stall starts the timer.
    void Run();

    std::function<void(const QByteArray &)> write;
    std::function<void()> reset;
    std::deque<Step> steps;
    QTimer timer;
};
