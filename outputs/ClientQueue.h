#pragma once

#include <QByteArray>
#include <QString>

#include <deque>

#include "faults/FaultPlan.h"

// Everything the till still has to hand one client of the server: what the
// kernel could not take yet and, with faults on, what the faults hold for it
// (a delay's or a stall's bytes, a split's later pieces), in one account. Past
// the hard limit, or above the soft one for longer than its time, the client
// has to go, whatever holds the bytes.
class ClientQueue
{
public:
    struct Limits {
        qint64 hardBytes;
        qint64 softBytes;
        int softMsecs;
    };
    // Bytes the till holds for a client that the kernel cannot take yet.
    static constexpr Limits DefaultLimits{256 * 1024, 64 * 1024, 10000};

    // Every byte that waits, held or not.
    qint64 Size() const { return bytes.size() - offset; }
    // What the queue costs, its limits' account: the bytes, and the marks
    // of the faults (a cut, a hold, a reset) at what each one takes.
    qint64 Held() const { return Size() + qint64(marks.size()) * qint64(sizeof(Mark)); }
    const char *Front() const { return bytes.constData() + offset; }

    // Queues data but for its first sent bytes, which the kernel took.
    void Append(const QByteArray &data, qint64 sent);
    // Queues a plan of the faults behind what waits: each Send after another
    // is sent on its own, a hold keeps what follows, a reset ends the client.
    void Append(const FaultPlan &plan);
    // The kernel took n bytes from the front.
    void Consume(qint64 n);
    // After the kernel took what it could: drops what was sent, now and then.
    void Tidy();
    void Clear();
    // Nothing waits: no bytes, no hold, no reset.
    bool IsEmpty() const { return Size() == 0 && marks.empty(); }

    // What may go now (ms), from Front().
    struct Next {
        // Bytes to hand the kernel in one send; 0 when none may go.
        qint64 Bytes = 0;
        // A hold keeps the front this much longer; -1 when none does.
        qint64 WaitMs = -1;
        // The connection is to be reset now.
        bool blReset = false;
    };
    Next Ready(qint64 now);
    // The till ends: the holds end now.
    void EndHolds();

    // Empty while the queue keeps within the limits at the time now (ms);
    // else why not, as "N bytes waiting for it, limit L".
    QString Overrun(const Limits &limits, qint64 now);
    // The same rule for what waits elsewhere (a browser's socket): queued
    // bytes, and since when they have been above the soft limit (-1: not).
    static QString Overrun(qint64 queued, const Limits &limits, qint64 now, qint64 &softSince);
    // The stderr line of a client dropped for it; strClient names it
    // ("client 192.0.2.7:51234").
    static QString DroppedLine(const QString &strClient, const QString &strOverrun);

private:
    // A point in the bytes, counted from the first byte ever queued.
    struct Mark {
        enum Kind : qint32 { Cut, Hold, Reset };
        qint64 At;
        qint32 Ms;
        Kind kind;
    };

    qint64 End() const { return front + Size(); }

    // What waits is bytes from offset on; front is where that is in the marks' count.
    QByteArray bytes;
    qint64 offset = 0;
    qint64 front = 0;
    std::deque<Mark> marks;
    // When the hold at the front started; -1 before it is at the front.
    qint64 holdSince = -1;
    // Since when the queue has been above the soft limit; -1 while below.
    qint64 softSince = -1;
};
