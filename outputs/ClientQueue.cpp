#include "outputs/ClientQueue.h"

namespace {

// Sent bytes are dropped from the front once there are this many and they
// are more than half of what is held.
constexpr qint64 CompactBytes = 64 * 1024;

} // namespace

void ClientQueue::Append(const QByteArray &data, qint64 sent)
{
    if (Size() == 0)
        Clear();
    bytes.append(data.constData() + sent, int(data.size() - sent));
}

void ClientQueue::Tidy()
{
    if (Size() == 0) {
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
    softSince = -1;
}

QString ClientQueue::Overrun(const Limits &limits, qint64 now)
{
    const qint64 queued = Size();
    if (queued <= limits.softBytes) {
        softSince = -1;
        return {};
    }
    if (softSince < 0)
        softSince = now;
    const bool overHard = queued > limits.hardBytes;
    if (!overHard && now - softSince < limits.softMsecs)
        return {};
    return QStringLiteral("%1 bytes waiting for it, %2")
        .arg(queued)
        .arg(overHard ? QStringLiteral("limit %1").arg(limits.hardBytes)
                      : QStringLiteral("over %1 for %2 ms").arg(limits.softBytes).arg(limits.softMsecs));
}
