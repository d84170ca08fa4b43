#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class QHostAddress;
class QHostInfo;
class QIODevice;

// A receiver that the till reaches on its own: an outbound connection, a UDP
// destination, a serial line, a broker. It is up or down. While it is down,
// what is written is dropped, not kept for later (only the broker holds a
// bounded amount), and it is tried again after pauses that grow from
// FirstRetryMs to LastRetryMs.
class StreamTarget : public QObject
{
    Q_OBJECT
public:
    static constexpr int FirstRetryMs = 1000;
    static constexpr int LastRetryMs = 30000;
    // What may wait for a receiver that takes the stream too slowly; past
    // this a connection is closed and opened again, and a serial line, which
    // a new open would not make faster, loses the writes that do not fit.
    static constexpr qint64 MaxQueued = 1024 * 1024;
    // A connection that has not come up in this long is given up and tried again.
    static constexpr int ConnectTimeoutMs = 10000;

    // strName is how the operator named it, for example "--udp 10.0.0.5:5000".
    StreamTarget(QObject *parent, const QString &strName);

    const QString &Name() const;
    bool IsUp() const;

    // Starts reaching the receiver; never blocks on the network.
    virtual void Start() = 0;
    // Hands the bytes on; false when they reached no receiver.
    virtual bool Write(const QByteArray &data) = 0;
    // A fault put on purpose: a connection that is up is reset (a TCP RST,
    // never an orderly end) and tried again as after any failure.
    void ResetOnPurpose();
    // The till closes: no more tries from now on, so that nothing starts
    // while the rest of the till ends its stream.
    void StopRetrying();
    // Then: lets what is queued leave until the deadline, and closes.
    virtual void Finish(QDeadlineTimer deadline);

Q_SIGNALS:
    void Up(QString strTarget);
    void Down(QString strTarget, QString strReason);

protected:
    // A change of state, or a new reason for being down, is one stderr line:
    // the name and strLine. An empty strLine changes the state silently.
    void SetUp(const QString &strLine);
    void SetDown(const QString &strReason, const QString &strLine);
    // Retry runs after the next pause.
    void ScheduleRetry();
    virtual void Retry() = 0;

    // A failure of a connection or line: closes it, reports it with the
    // words for one that was up (strWhenUp) or never came up (strWhenDown),
    // and tries again after the next pause.
    void Drop(const QString &strReason, const QString &strWhenUp, const QString &strWhenDown);
    virtual void Close() {}
    // The connection's next close is a reset: SO_LINGER 0 on its socket.
    virtual void ArmReset() {}
    // Whether one more write would leave too much waiting on the device.
    static bool TooMuchQueued(const QIODevice *device, const QByteArray &data);

    // The address to reach of a looked-up name: IPv4 first, since an IPv6
    // address that the host lists first may not be routed here.
    static QHostAddress ReachableAddress(const QHostInfo &info);

    // Waits until the device has handed every queued byte on, or the
    // deadline passes; true when nothing is left.
    static bool WaitUntilWritten(QIODevice *device, QDeadlineTimer deadline);

private:
    enum class State { Starting, Up, Down };

    QString strName;
    State state = State::Starting;
    QString strLastLine;
    QTimer retryTimer;
    int nextPauseMs = FirstRetryMs;
    bool finishing = false;
};
