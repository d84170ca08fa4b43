#include "pos/TCPOutput.h"

#include "pos/SocketWrite.h"
#include "pos/StreamSettings.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// After an accept error that made the server pause, accepting resumes when a
// client leaves or, at the latest, after this long.
constexpr int AcceptRetryMs = 250;

// What a client may have sent and the till not yet thrown away.
constexpr qint64 ReadBufferSize = 16 * 1024;

qint64 DescriptorLimit()
{
#ifdef Q_OS_UNIX
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return qint64(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
#endif
    return INT_MAX;
}

// Descriptors kept for everything but clients: the display connection, fonts,
// images, the help window's web engine and whatever the next version needs.
qint64 Reserve(qint64 limit)
{
    return std::max(std::min<qint64>(256, limit / 2), limit / 4);
}

// Reading to the end also lets the socket take in more, and notice the
// client's end of stream, after its small buffer has filled up.
void Drain(QTcpSocket *socket)
{
    static char sink[4096];
    while (socket->read(sink, sizeof sink) > 0) {
    }
}

// The client's address as it connected; gone from the socket once it is closed.
constexpr char PeerProperty[] = "tilvaraPeer";

QString PeerText(const QTcpSocket &socket)
{
    QHostAddress peer = socket.peerAddress();
    bool mapped = false;
    const quint32 ipv4 = peer.toIPv4Address(&mapped);
    if (mapped)
        peer = QHostAddress(ipv4);
    return EndpointText(peer.toString(), socket.peerPort());
}

} // namespace

TCPOutput::TCPOutput(QObject *parent, quint16 port)
    : TCPOutput(parent, QHostAddress::Any, port)
{
}

TCPOutput::TCPOutput(QObject *parent, const QHostAddress &address, quint16 port)
    : QObject(parent)
    , server(new QTcpServer(this))
    , address(address)
    , port(port)
{
    connect(server, &QTcpServer::newConnection, this, [this] {
        while (server->hasPendingConnections())
            AddClient(server->nextPendingConnection());
    });
    connect(server, &QTcpServer::acceptError, this, &TCPOutput::OnAcceptError);
}

TCPOutput::~TCPOutput()
{
    // The sockets are destroyed with the server, after this object's members;
    // a socket that reports its disconnection from its destructor must not
    // reach the set any more.
    server->disconnect(this);
    for (QTcpSocket *socket : qAsConst(clients))
        socket->disconnect(this);
    clients.clear();
}

bool TCPOutput::Listen()
{
    if (server->listen(address, port))
        return true;
    // Without this line a taken port would leave every client wondering why
    // nothing arrives.
    const QString where = address == QHostAddress(QHostAddress::Any)
                              ? QString::number(port)
                              : QStringLiteral("%1 of %2").arg(QString::number(port), address.toString());
    const QByteArray line = QStringLiteral("tilvara: cannot listen on TCP port %1: %2\n")
                                .arg(where, server->errorString())
                                .toLocal8Bit();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    return false;
}

bool TCPOutput::IsListening() const
{
    return server->isListening();
}

QAbstractSocket::SocketError TCPOutput::ListenError() const
{
    return server->serverError();
}

QString TCPOutput::ListenErrorString() const
{
    return server->errorString();
}

quint16 TCPOutput::ServerPort() const
{
    return server->serverPort();
}

QString TCPOutput::ErrorString() const
{
    return server->errorString();
}

int TCPOutput::ClientCount() const
{
    return clients.size();
}

void TCPOutput::Send(const QString &strText)
{
    Broadcast(strText.toUtf8());
}

void TCPOutput::Broadcast(const QByteArray &data)
{
    const QSet<QTcpSocket *> targets = clients; // a write may drop a client
    for (QTcpSocket *socket : targets)
        WriteNow(socket, data);
}

int TCPOutput::ClientLimit()
{
    const qint64 limit = DescriptorLimit();
    return int(std::max<qint64>(0, limit - Reserve(limit)));
}

void TCPOutput::AddClient(QTcpSocket *socket)
{
    // Beyond the limit a connection is accepted and closed at once: left in
    // the backlog it would keep the listening socket readable for ever.
    if (finishing || !HasRoomFor(socket)) {
        socket->abort();
        delete socket;
        return;
    }
    clients.insert(socket);
    // Every text leaves at once, however small: with Nagle's algorithm the
    // item line right behind a start line would wait for the client's
    // acknowledgement, which a receiver may delay by tens of milliseconds.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { RemoveClient(socket); });
    // Nothing a client sends means anything; drop it at once, through a small
    // buffer, so that a chatty client cannot make the till hoard its bytes.
    socket->setReadBufferSize(ReadBufferSize);
    connect(socket, &QIODevice::readyRead, this, [socket] { Drain(socket); });
    socket->setProperty(PeerProperty, PeerText(*socket));
    emit ClientConnected(PeerText(*socket));
}

void TCPOutput::RemoveClient(QTcpSocket *socket)
{
    if (!clients.remove(socket))
        return;
    socket->disconnect(this);
    QString reason = socket->errorString();
    if (finishing)
        reason = QStringLiteral("the till closed");
    else if (socket->error() == QAbstractSocket::RemoteHostClosedError
             || socket->error() == QAbstractSocket::UnknownSocketError)
        reason = QStringLiteral("closed by the client");
    emit ClientDisconnected(socket->property(PeerProperty).toString(), reason);
    socket->deleteLater();
    // A descriptor is free again.
    ResumeAccepting();
}

bool TCPOutput::HasRoomFor(const QTcpSocket *socket) const
{
    if (clients.size() >= ClientLimit())
        return false;
    // Descriptors are handed out lowest first, so every one below this
    // socket's is in use: a high one means that others (not clients) have
    // taken many, and the reserve must not be eaten into.
    const qint64 limit = DescriptorLimit();
    return socket->socketDescriptor() < limit - Reserve(limit) / 2;
}

// QTcpServer pauses after an accept error that is not temporary (too many
// open files, no buffers). Accepting must not stop for good because of it.
void TCPOutput::OnAcceptError()
{
    acceptPaused = true;
    QTimer::singleShot(AcceptRetryMs, this, &TCPOutput::ResumeAccepting);
}

void TCPOutput::ResumeAccepting()
{
    if (!acceptPaused || finishing)
        return;
#ifdef Q_OS_UNIX
    // Qt's socket engine keeps its first error for good, so QTcpServer would
    // take every later "nothing to accept" for the same error and pause
    // again. Go on with a fresh engine on the same listening socket, which
    // keeps the connections waiting in its backlog.
    const int fresh = ::fcntl(int(server->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (fresh < 0) {
        QTimer::singleShot(AcceptRetryMs, this, &TCPOutput::ResumeAccepting);
        return;
    }
    server->close();
    if (!server->setSocketDescriptor(fresh))
        ::close(fresh);
#else
    server->resumeAccepting();
#endif
    acceptPaused = false;
}

void TCPOutput::Finish(int msecs)
{
    finishing = true;
    server->close();
    if (clients.isEmpty())
        return;

    QEventLoop loop;
    const QSet<QTcpSocket *> targets = clients;
    for (QTcpSocket *socket : targets) {
        connect(socket, &QAbstractSocket::disconnected, &loop, [this, &loop] {
            if (clients.isEmpty())
                loop.quit();
        });
        if (socket->bytesToWrite() == 0) {
            EndStream(socket);
            continue;
        }
        connect(socket, &QIODevice::bytesWritten, &loop, [this, socket, &loop] {
            if (socket->bytesToWrite() > 0)
                return;
            disconnect(socket, &QIODevice::bytesWritten, &loop, nullptr);
            EndStream(socket);
        });
    }
    QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
    if (!clients.isEmpty())
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    // Clients that did not take their bytes in time.
    const QSet<QTcpSocket *> left = clients;
    for (QTcpSocket *socket : left) {
        socket->abort();
        RemoveClient(socket);
    }
}

// Everything for this client has left the till's buffer: the kernel sends the
// rest and then end of stream. The connection closes once the client has read
// up to there and closed its end.
void TCPOutput::EndStream(QTcpSocket *socket)
{
    Drain(socket);
#ifdef Q_OS_UNIX
    ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
#else
    socket->disconnectFromHost();
#endif
}
