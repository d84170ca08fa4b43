/*
 * Writes the stream to a serial port and keeps trying to have it open. Start() and later retries
 * both go through Retry(), which reports the line as up, or as down with another attempt
 * scheduled. An error on an open port, or a queue grown too long, ends in Fail().
 */
#include "pos/SerialOutput.h"

#include <QSerialPort>

SerialOutput::SerialOutput(QObject *parent, const SerialLine &line)
    : StreamTarget(parent, QStringLiteral("--serial ") + line.strDevice)
    , line(line)
    , port(new QSerialPort(this))
{
    connect(port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        // Errors of a failed open are reported by Retry; a timeout is not one.
        if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError || opening || !port->isOpen())
            return;
        Fail(port->errorString());
    });
    // Nothing that comes back on the line means anything.
    connect(port, &QIODevice::readyRead, this, [this] { port->readAll(); });
}

void SerialOutput::Start()
{
    Retry();
}

bool SerialOutput::Write(const QByteArray &data)
{
    if (!port->isOpen())
        return false;
    if (TooMuchQueued(port, data)) {
        Fail(QStringLiteral("the line does not keep up"));
        return false;
    }
    port->write(data);
    // Flushing may raise an error whose handler runs at once, so the result below asks again
    // whether the port is open.
    port->flush();
    return port->isOpen();
}

void SerialOutput::Finish(QDeadlineTimer deadline)
{
    StreamTarget::Finish(deadline);
    // The wait precedes the close, which would discard bytes still queued.
    if (port->isOpen())
        WaitUntilWritten(port, deadline);
    port->close();
}

void SerialOutput::Retry()
{
    port->setPortName(line.strDevice);
    // Covers the setup calls as well, since their errors arrive while the port already counts as
    // open.
    opening = true;
    const bool opened = port->open(QIODevice::ReadWrite);
    // Stops at the first setting that fails, so the error text belongs to that one.
    const bool set = opened && port->setBaudRate(line.Baud) && port->setDataBits(QSerialPort::Data8)
                     && port->setParity(QSerialPort::NoParity) && port->setStopBits(QSerialPort::OneStop)
                     && port->setFlowControl(QSerialPort::NoFlowControl);
    opening = false;
    if (!opened) {
        const QString reason = port->errorString();
        SetDown(reason, QStringLiteral("cannot open: ") + reason);
        ScheduleRetry();
        return;
    }
    if (!set) {
        // Copied before the close, which resets the port's error text.
        const QString reason = port->errorString();
        port->close();
        SetDown(reason, QStringLiteral("cannot set up the line: ") + reason);
        ScheduleRetry();
        return;
    }
    SetUp(QStringLiteral("open at %1 baud").arg(line.Baud));
}

void SerialOutput::Close()
{
    port->close();
}

void SerialOutput::Fail(const QString &strReason)
{
    Drop(strReason, QStringLiteral("lost: "), QStringLiteral("cannot open: "));
}
