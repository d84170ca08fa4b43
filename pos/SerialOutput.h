#pragma once

#include "pos/StreamSettings.h"
#include "pos/StreamTarget.h"

class QSerialPort;

// The stream on a serial line, 8N1 without flow control. A device that cannot
// be opened, or goes away, is opened again after growing pauses.
class SerialOutput : public StreamTarget
{
    Q_OBJECT
public:
    SerialOutput(QObject *parent, const SerialLine &line);

    void Start() override;
    bool Write(const QByteArray &data) override;
    void Finish(QDeadlineTimer deadline) override;

private:
    void Retry() override;
    void Close() override;
    void Fail(const QString &strReason);

    SerialLine line;
    QSerialPort *port;
    // Errors while the line is being opened and set up are Retry's to report.
    bool opening = false;
};
