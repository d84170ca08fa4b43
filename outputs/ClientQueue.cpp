/*
 * Keeps waiting bytes in one buffer and the faults as marks at positions among them. The sender
 * asks Ready what may go, reports what the kernel took through Consume, then calls Tidy. Since
 * front and the marks share one count, dropping sent bytes from the buffer moves no mark.
 */
#include "outputs/ClientQueue.h"

namespace {

// Sent bytes are dropped from the front once there are this many and they
// are more than half of what is held.
constexpr qint64 CompactBytes = 64 * 1024;

} // namespace

void ClientQueue::Append(const QByteArray &data, qint64 sent)
{
    if (IsEmpty())
        Clear();
    bytes.append(data.constData() + sent, int(data.size() - sent));
}

void ClientQueue::Append(const FaultPlan &plan)
{
    if (IsEmpty())
        Clear();
    bool afterSend = false;
    for (const FaultStep &step : plan.steps) {
        switch (step.kind) {
        case FaultStep::Send:
            // Sends of "abc" and "de" put a cut at 3, so Ready offers 3 bytes, then 2. A plan's
            // first Send gets no cut and joins what already waits.
            if (afterSend)
                marks.push_back({End(), 0, Mark::Cut});
            bytes.append(step.bytes);
            afterSend = true;
            break;
        case FaultStep::Hold:
            marks.push_back({End(), step.Ms, Mark::Hold});
            afterSend = false;
            break;
        case FaultStep::Reset:
            marks.push_back({End(), 0, Mark::Reset});
            afterSend = false;
            break;
        }
    }
}

void ClientQueue::Consume(qint64 n)
{
    // n must not exceed the Bytes that Ready gave, or front would jump a mark not yet honoured.
    offset += n;
    front += n;
}

ClientQueue::Next ClientQueue::Ready(qint64 now)
{
    Next next;
    while (!marks.empty() && marks.front().At <= front) {
        Mark &mark = marks.front();
        // The reset mark stays queued, so later calls repeat it until Clear.
        if (mark.kind == Mark::Reset) {
            next.blReset = true;
            return next;
        }
        if (mark.kind == Mark::Hold) {
            if (holdSince < 0)
                holdSince = now;
            // A 200 ms hold first met at 1000 gives WaitMs 50 at 1150 and is passed at 1200.
            if (now - holdSince < mark.Ms) {
                next.WaitMs = holdSince + mark.Ms - now;
                return next;
            }
            holdSince = -1;
        }
        marks.pop_front();
    }
    next.Bytes = marks.empty() ? Size() : marks.front().At - front;
    return next;
}

void ClientQueue::EndHolds()
{
    for (Mark &mark : marks) {
        // Only the time goes; cuts and resets still apply in their order.
        if (mark.kind == Mark::Hold)
            mark.Ms = 0;
    }
}

void ClientQueue::Tidy()
{
    if (IsEmpty()) {
        Clear();
    } else if (offset > CompactBytes && offset * 2 > bytes.size()) {
        bytes.remove(0, int(offset));
        offset = 0;
    }
}

void ClientQueue::Clear()
{
    bytes.clear();
    offset = 0;
    front = 0;
    marks.clear();
    holdSince = -1;
    softSince = -1;
}

QString ClientQueue::Overrun(const Limits &limits, qint64 now)
{
    return Overrun(Held(), limits, now, softSince);
}

QString ClientQueue::Overrun(qint64 queued, const Limits &limits, qint64 now, qint64 &softSince)
{
    if (queued <= limits.softBytes) {
        softSince = -1;
        return {};
    }
    if (softSince < 0)
        softSince = now;
    // The hard limit acts at once, the soft one only after softMsecs without a call that finds the
    // queue back at or below it.
    const bool overHard = queued > limits.hardBytes;
    if (!overHard && now - softSince < limits.softMsecs)
        return {};
    return QStringLiteral("%1 bytes waiting for it, %2")
        .arg(queued)
        .arg(overHard ? QStringLiteral("limit %1").arg(limits.hardBytes)
                      : QStringLiteral("over %1 for %2 ms").arg(limits.softBytes).arg(limits.softMsecs));
}

QString ClientQueue::DroppedLine(const QString &strClient, const QString &strOverrun)
{
    return QStringLiteral("dropped %1: it read too slowly (%2)").arg(strClient, strOverrun);
}
