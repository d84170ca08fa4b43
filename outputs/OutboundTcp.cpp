#include "outputs/OutboundTcp.h"

#include "outputs/ServerSocket.h"
#include "outputs/SocketWrite.h"

#include <QTcpSocket>

namespace {

// What a receiver sends means nothing to the till; it is read and dropped.
constexpr qint64 ReadBufferSize = 16 * 1024;

} // namespace

OutboundTcp::OutboundTcp(QObject *parent, const StreamEndpoint &endpoint, int HoldWrites)
    : StreamTarget(parent, QStringLiteral("--connect ") + EndpointText(endpoint.strHost, endpoint.Port))
    , endpoint(endpoint)
    , socket(new QTcpSocket(this))
    , held(Name(), QStringLiteral("writes"), QStringLiteral("the receiver"), HoldWrites)
{
    socket->setReadBufferSize(ReadBufferSize);
    connectTimer.setSingleShot(true);
    connect(&connectTimer, &QTimer::timeout, this, [this] {
        Fail(QStringLiteral("no answer within %1 s").arg(ConnectTimeoutMs / 1000));
    });
    connect(socket, &QTcpSocket::connected, this, &OutboundTcp::OnConnected);
    connect(socket, &QIODevice::readyRead, this, [this] {
        char sink[4096];
        while (socket->read(sink, sizeof sink) > 0) {
        }
    });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this] {
        Fail(socket->error() == QAbstractSocket::RemoteHostClosedError ? QStringLiteral("closed by the receiver")
                                                                        : socket->errorString());
    });
}

void OutboundTcp::Start()
{
    Retry();
}

bool OutboundTcp::Write(const QByteArray &data)
{
    if (IsUp() && socket->state() == QAbstractSocket::ConnectedState) {
        if (!TooMuchQueued(socket, data)) {
            WriteNow(socket, data);
            return true;
        }
        Fail(QStringLiteral("the receiver reads too slowly"));
    }
    // A receiver that wants only what is live holds nothing, and says nothing
    // of what it missed.
    if (held.Limit() > 0 && held.Admit(data.size()))
        held.Hold({QByteArray(), data});
    return false;
}

void OutboundTcp::OnConnected()
{
    connectTimer.stop();
    // As for the till's own clients: every text leaves at once.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // And the kernel holds no more for the receiver than for a client.
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, ServerSocket::SendBufferBytes);
    // What was held goes first, in its order; it is no more than MaxQueued,
    // so it all fits beside the connection. A receiver can end the
    // connection while it is handed them: the write that failed and all
    // after it stay held for the next connection, which Fail has asked for.
    while (!held.IsEmpty()) {
        WriteNow(socket, held.Next().payload);
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        held.Take();
    }
    SetUp(QStringLiteral("connected"));
    ReportHeld(held);
}

void OutboundTcp::Finish(QDeadlineTimer deadline)
{
    StreamTarget::Finish(deadline);
    connectTimer.stop();
    if (socket->state() != QAbstractSocket::ConnectedState) {
        held.LostAtEnd();
        socket->abort();
        return;
    }
    // A receiver that did not get everything sees a reset, never a clean end.
    if (!WaitUntilWritten(socket, deadline)) {
        socket->abort();
        return;
    }
    socket->disconnectFromHost();
}

void OutboundTcp::Retry()
{
    socket->abort();
    // A host name is looked up by Qt without blocking the window.
    socket->connectToHost(endpoint.strHost, endpoint.Port);
    connectTimer.start(ConnectTimeoutMs);
}

void OutboundTcp::Close()
{
    connectTimer.stop();
    socket->abort();
}

void OutboundTcp::ArmReset()
{
    if (socket->socketDescriptor() >= 0)
        ServerSocket::ResetOnClose(int(socket->socketDescriptor()));
}

void OutboundTcp::Fail(const QString &strReason)
{
    Drop(strReason, QStringLiteral("connection lost: "), QStringLiteral("cannot connect: "));
}
