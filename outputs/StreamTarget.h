#pragma once

#include "outputs/StreamSettings.h"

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
// it is tried again after the pauses of its RetrySchedule, and what is
// written is dropped (UDP, serial) or held, bounded, for when it is back (an
// outbound connection, the broker: HeldWrites).
class StreamTarget : public QObject
{
    Q_OBJECT
public:
    // What may wait for a receiver that takes the stream too slowly, as much
    // as may be held for one that is away; past this a connection is closed
    // and opened again, and a serial line, which a new open would not make
    // faster, loses the writes that do not fit.
    static constexpr qint64 MaxQueued = HeldWrites::MaxBytes;
    // A connection that has not come up in this long is given up and tried again.
    static constexpr int ConnectTimeoutMs = 10000;

    // strName is how the operator named it, for example "--udp 10.0.0.5:5000".
    StreamTarget(QObject *parent, const QString &strName);

    const QString &Name() const;
    bool IsUp() const;
    // Before Start: the pauses between tries.
    void SetRetry(const RetrySchedule &schedule);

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
    // Once a target that holds writes is back after an outage: what was held
    // for it and handed on now, and what was dropped for want of room.
    void Held(QString strTarget, qint64 Messages, qint64 Bytes, qint64 DroppedMessages, qint64 DroppedBytes);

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
    // The receiver is back: says what this outage held and dropped.
    void ReportHeld(HeldWrites &held);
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
    RetrySchedule retry;
    int nextPauseMs = retry.FirstMs;
    bool finishing = false;
};
