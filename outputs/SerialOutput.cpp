#include "outputs/SerialOutput.h"

#include "base/Diagnostic.h"
#include "base/ErrnoText.h"
#include "base/LineWriter.h"

#include <QFileInfo>
#include <QSerialPort>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>

#include <poll.h>

SerialOutput::SerialOutput(QObject *parent, const SerialLine &line)
    : StreamTarget(parent, QStringLiteral("--serial ") + line.strDevice)
    , line(line)
    , port(new QSerialPort(this))
{
    connect(port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        // Errors of a failed open are reported by Retry; a timeout is not one.
        if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError || opening || !port->isOpen())
            return;
        Fail(LossReason(port->errorString()));
    });
    // Nothing that comes back on the line means anything.
    connect(port, &QIODevice::readyRead, this, [this] { port->readAll(); });
}

SerialOutput::~SerialOutput() = default;

void SerialOutput::Start()
{
    Retry();
}

bool SerialOutput::Write(const QByteArray &data)
{
    if (!port->isOpen())
        return false;
    const qint64 waiting = queue.size() - offset;
    // Once behind, the line must drain half the bound before it takes writes
    // again: a slow line makes few long episodes, not one per write.
    if (waiting + data.size() > (behind ? MaxQueued / 2 : MaxQueued)) {
        if (!behind)
            WriteDiagnostic(Name() + QStringLiteral(": the line does not keep up; writes are left out until it does"));
        behind = true;
        ++writesLost;
        return false;
    }
    if (behind) {
        WriteDiagnostic(Name() + QStringLiteral(": the line keeps up again; %1 writes lost").arg(writesLost));
        behind = false;
        writesLost = 0;
    }
    queue += data;
    return Flush();
}

bool SerialOutput::Flush()
{
    const int error = LineWriter::WriteAvailable(int(port->handle()), queue, offset);
    if (error == EAGAIN) {
        // The rest leaves when the line has room.
        writable->setEnabled(true);
        return true;
    }
    if (error != 0) {
        Fail(LossReason(ErrnoText(error)));
        return false;
    }
    queue.clear();
    offset = 0;
    writable->setEnabled(false);
    return true;
}

void SerialOutput::Finish(QDeadlineTimer deadline)
{
    StreamTarget::Finish(deadline);
    // Without the event loop, which may be gone when the till ends.
    while (port->isOpen() && offset < queue.size() && !deadline.hasExpired()) {
        pollfd room{int(port->handle()), POLLOUT, 0};
        if (::poll(&room, 1, int(std::max<qint64>(1, deadline.remainingTime()))) > 0 && !Flush())
            break;
    }
    Close();
}

void SerialOutput::Retry()
{
    port->setPortName(line.strDevice);
    opening = true;
    const bool opened = port->open(QIODevice::ReadWrite);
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
        const QString reason = port->errorString();
        port->close();
        SetDown(reason, QStringLiteral("cannot set up the line: ") + reason);
        ScheduleRetry();
        return;
    }
    writable = std::make_unique<QSocketNotifier>(port->handle(), QSocketNotifier::Write);
    writable->setEnabled(false);
    connect(writable.get(), &QSocketNotifier::activated, this, [this] { Flush(); });
    SetUp(QStringLiteral("open at %1 baud").arg(line.Baud));
}

void SerialOutput::Close()
{
    // What waited goes with the line: the next one starts with what is
    // written after it opens.
    if (writable) {
        // Close may run from the notifier's own signal.
        writable->setEnabled(false);
        writable.release()->deleteLater();
    }
    queue.clear();
    offset = 0;
    behind = false;
    writesLost = 0;
    port->close();
}

QString SerialOutput::LossReason(const QString &strFailure) const
{
    // A line whose other end has gone (a pseudo-terminal's other side
    // closed, an adapter unplugged) reads as an end of file, for which Qt
    // gives the errno of nothing: "Unknown error".
    pollfd state{int(port->handle()), POLLIN, 0};
    if (::poll(&state, 1, 0) > 0 && (state.revents & POLLHUP)) {
        if (!QFileInfo::exists(line.strDevice))
            return QStringLiteral("hung up, and the device is gone");
        return QStringLiteral("hung up: the other end of the line closed it");
    }
    if (!QFileInfo::exists(line.strDevice))
        return QStringLiteral("the device is gone");
    return strFailure;
}

void SerialOutput::Fail(const QString &strReason)
{
    Drop(strReason, QStringLiteral("lost: "), QStringLiteral("cannot open: "));
}
