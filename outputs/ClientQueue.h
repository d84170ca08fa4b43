#pragma once

#include <QByteArray>
#include <QString>


// What the till holds for one client of the server that the kernel could not
// take yet, and the limits on it: past the hard limit, or above the soft one
// for longer than its time, the client has to go.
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

    qint64 Size() const { return bytes.size() - offset; }
    const char *Front() const { return bytes.constData() + offset; }

    // Queues data but for its first sent bytes, which the kernel took.
    void Append(const QByteArray &data, qint64 sent);
    // The kernel took n bytes from the front.
    void Consume(qint64 n) { offset += n; }
    // After the kernel took what it could: drops what was sent, now and then.
    void Tidy();
    void Clear();

    // Empty while the queue keeps within the limits at the time now (ms);
    // else why not, as "N bytes waiting for it, limit L".
    QString Overrun(const Limits &limits, qint64 now);

private:
    // What waits is bytes from offset on.
    QByteArray bytes;
    qint64 offset = 0;
    // Since when the queue has been above the soft limit; -1 while below.
    qint64 softSince = -1;
};
