#pragma once

#include "outputs/StreamSettings.h"
#include "outputs/StreamTarget.h"

#include <memory>

class QSerialPort;
class QSocketNotifier;

// The stream on a serial line, 8N1 without flow control. A device that cannot
// be opened, or goes away, is opened again after growing pauses.
//
// What the line cannot take yet waits, up to MaxQueued, and leaves as the
// line drains. A line that takes less than the stream brings loses whole
// writes past that bound, and says so once, until half of it has drained.
class SerialOutput : public StreamTarget
{
    Q_OBJECT
public:
    SerialOutput(QObject *parent, const SerialLine &line);
    ~SerialOutput() override;

    void Start() override;
    bool Write(const QByteArray &data) override;
    void Finish(QDeadlineTimer deadline) override;

private:
    void Retry() override;
    void Close() override;
    void Fail(const QString &strReason);
    // Why the open line failed: a hang-up or a device that is gone, else
    // strFailure, the failure's own words.
    QString LossReason(const QString &strFailure) const;
    // Hands the kernel what it takes of the queue; false when the line failed.
    bool Flush();

    SerialLine line;
    QSerialPort *port;
    // Errors while the line is being opened and set up are Retry's to report.
    bool opening = false;
    // What waits for the line, from offset on. QSerialPort's own buffer
    // would throw a write away when the kernel's is full.
    QByteArray queue;
    qint64 offset = 0;
    std::unique_ptr<QSocketNotifier> writable;
    bool behind = false;
    qint64 writesLost = 0;
};
