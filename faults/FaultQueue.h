#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>

#include "faults/FaultPlan.h"

// Hands one target's planned writes on at their times, in order: each Send
// is a write of its own, a hold keeps everything behind it for its time once
// it is next, a reset ends what waits. One a target, beside its FaultStream.
// What it holds is bounded: a plan that would take it past MaxBytes is left
// out whole.
class FaultQueue : public QObject
{
    Q_OBJECT
public:
    // write hands bytes to the target at once; reset resets its connection.
    // Either may delete the queue.
    FaultQueue(QObject *parent, qint64 MaxBytes, std::function<void(const QByteArray &)> write,
               std::function<void()> reset);

    // Queues the plan behind what waits; what is due goes before it returns.
    // False when the plan was left out, for want of room.
    bool Add(const FaultPlan &plan);
    // Nothing waits.
    bool IsEmpty() const;
    // The bytes that wait.
    qint64 Bytes() const;
    // The till ends: what waits goes now, its holds cut short; a reset
    // still ends it.
    void Flush();

private:
    // Lets go what is due, until a hold starts the timer.
    void Run();

    qint64 maxBytes;
    std::function<void(const QByteArray &)> write;
    std::function<void()> reset;
    std::deque<FaultStep> steps;
    qint64 bytes = 0;
    QTimer timer;
};
