// The server where there is no epoll: Qt's own sockets, with the same limits
// on what the till holds for a client. Qt ends a socket whose peer stops
// sending and polls every socket on every pass of the event loop, so this
// form is for platforms other than Linux only.

#include "pos/TCPOutputEngine.h"

#include "pos/DescriptorBudget.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Accepting stays paused after an accept error until it is resumed; the wait keeps a lasting error
// from being retried in a tight loop.
constexpr int AcceptRetryMs = 250;

// Gives the "host:port" text used in signals and log lines. An IPv4 peer that shows up as a mapped
// IPv6 address is turned back into plain IPv4 first; real IPv6 gets brackets so that its colons
// cannot run into the port.
QString PeerAddress(const QTcpSocket *socket)
{
    QHostAddress host = socket->peerAddress();
    bool mapped = false;
    const quint32 v4 = host.toIPv4Address(&mapped);
    if (mapped)
        host = QHostAddress(v4);
    const QString text = host.toString();
    return host.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]:%2").arg(text).arg(socket->peerPort())
        : QStringLiteral("%1:%2").arg(text).arg(socket->peerPort());
}

QString Reason(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("closed by client");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("keep-alive timeout");
    default:
        return QStringLiteral("reset");
    }
}

} // namespace

// Holds the listening server and its connected clients. Sockets enter through AddClient and leave
// through Remove; the socket signals use the owner as context, so disconnecting a socket from the
// owner silences it.
struct TCPOutput::Engine::Private {
    TCPOutput &owner;
    QHostAddress address;
    quint16 port;
    QTcpServer server;
    // In order of connection. The sockets are children of the server until Remove hands them to
    // deleteLater().
    std::vector<QTcpSocket *> clients;
    QueueLimits limits = DefaultQueueLimits;
    QElapsedTimer clock;
    // Reading of clock at the broadcast that first found the client above the soft limit; no entry
    // means it was within the limit when last checked.
    QHash<QTcpSocket *, qint64> softSince;
    bool finishing = false;

    Private(TCPOutput &owner, const QHostAddress &address, quint16 port)
        : owner(owner)
        , address(address)
        , port(port)
    {
        clock.start();
        QObject::connect(&server, &QTcpServer::newConnection, &owner, [this] {
            while (server.hasPendingConnections())
                AddClient(server.nextPendingConnection());
        });
        QObject::connect(&server, &QTcpServer::acceptError, &owner,
                         [this] { QTimer::singleShot(AcceptRetryMs, &this->owner, [this] { server.resumeAccepting(); }); });
    }

    ~Private()
    {
        // The server member outlives the list and deletes its child sockets; a disconnected signal
        // from one of them would otherwise call Remove on members already destroyed.
        for (QTcpSocket *socket : clients)
            socket->disconnect(&owner);
    }

    void AddClient(QTcpSocket *socket)
    {
        // Tested before the socket is added, so with a limit of 3 the fourth client is refused. A
        // refused client is never announced, and so no ClientDisconnected follows either.
        if (finishing || int(clients.size()) >= DescriptorBudget::ClientLimit()
            || !DescriptorBudget::MayTake(socket->socketDescriptor())) {
            socket->abort();
            delete socket;
            return;
        }
        clients.push_back(socket);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        // bytesToWrite() does not count what the kernel holds, so fixing this buffer bounds the
        // uncounted part.
        socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, SendBufferBytes);
        // Input is thrown away, but it has to be drained: Qt stops reading once this buffer is
        // full and would then miss the client's close.
        socket->setReadBufferSize(16 * 1024);
        // Taken while connected, because the peer address is not valid after the disconnect.
        const QString strAddress = PeerAddress(socket);
        QObject::connect(socket, &QIODevice::readyRead, &owner, [socket] { socket->readAll(); });
        QObject::connect(socket, &QAbstractSocket::disconnected, &owner,
                         [this, socket, strAddress] { Remove(socket, strAddress, Reason(socket->error())); });
        emit owner.ClientConnected(strAddress);
    }

    void Remove(QTcpSocket *socket, const QString &strAddress, const QString &strReason)
    {
        // abort() can bring the disconnected signal here before the caller's own Remove, so a
        // socket already gone is ignored and its departure is announced once.
        const auto found = std::find(clients.begin(), clients.end(), socket);
        if (found == clients.end())
            return;
        clients.erase(found);
        softSince.remove(socket);
        socket->disconnect(&owner);
        // Deletion is deferred because the socket may be emitting the signal that led here, or
        // still be in a loop's copy of the list.
        socket->deleteLater();
        emit owner.ClientDisconnected(strAddress, strReason);
    }

    void Broadcast(const QVector<QByteArray> &texts)
    {
        const std::vector<QTcpSocket *> targets = clients; // a write may drop a client
        for (QTcpSocket *socket : targets) {
            for (const QByteArray &data : texts)
                socket->write(data);
            // Measured after the whole batch is written, so the queue can pass the hard limit by
            // up to that batch before the check.
            const qint64 queued = socket->bytesToWrite();
            if (queued <= limits.softBytes) {
                softSince.remove(socket);
                continue;
            }
            const qint64 since = softSince.value(socket, -1);
            if (since < 0)
                softSince.insert(socket, clock.elapsed());
            // Above the hard limit the client goes at once; above the soft one, only after staying
            // there. With softMsecs at 5000 and a first mark at 1000, a broadcast at 6000 or later
            // drops it, unless one in between found it back within the limit.
            if (queued > limits.hardBytes || (since >= 0 && clock.elapsed() - since >= limits.softMsecs)) {
                const QString strAddress = PeerAddress(socket);
                const QByteArray line = QStringLiteral("tilvara: dropped client %1: it read too slowly (%2 bytes "
                                                       "waiting for it)\n")
                                            .arg(strAddress)
                                            .arg(queued)
                                            .toLocal8Bit();
                std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
                std::fflush(stderr);
                socket->abort();
                Remove(socket, strAddress, QStringLiteral("queue limit"));
            }
        }
    }

    void Finish(int msecs)
    {
        // Set before events run below, so that a connection still pending is refused.
        finishing = true;
        server.close();
        QElapsedTimer elapsed;
        elapsed.start();
        for (QTcpSocket *socket : clients)
            socket->disconnectFromHost();
        // Lets queued data drain and clients leave through Remove, which ends the wait early. With
        // msecs at 0 the loop never runs. Operator input stays queued meanwhile.
        while (!clients.empty() && elapsed.elapsed() < msecs)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
        const std::vector<QTcpSocket *> left = clients;
        for (QTcpSocket *socket : left) {
            const QString strAddress = PeerAddress(socket);
            socket->abort();
            Remove(socket, strAddress, QStringLiteral("till closing, stream cut"));
        }
    }
};

TCPOutput::Engine::Engine(TCPOutput &owner, const QHostAddress &address, quint16 port)
    : d(std::make_unique<Private>(owner, address, port))
{
}

TCPOutput::Engine::~Engine() = default;

bool TCPOutput::Engine::Listen(QString &strError, QAbstractSocket::SocketError &error)
{
    if (d->server.listen(d->address, d->port))
        return true;
    strError = d->server.errorString();
    error = d->server.serverError();
    return false;
}

bool TCPOutput::Engine::IsListening() const
{
    return d->server.isListening();
}

// If port 0 was requested, this is the port the system chose; it is 0 while not listening.
quint16 TCPOutput::Engine::Port() const
{
    return d->server.serverPort();
}

int TCPOutput::Engine::ClientCount() const
{
    return int(d->clients.size());
}

void TCPOutput::Engine::Broadcast(const QVector<QByteArray> &texts)
{
    d->Broadcast(texts);
}

void TCPOutput::Engine::Finish(int msecs)
{
    d->Finish(msecs);
}

void TCPOutput::Engine::SetQueueLimits(const QueueLimits &limits)
{
    d->limits = limits;
}

// Returns -1 for no such client, as distinct from 0 for an empty queue. Only the port is compared,
// so the earliest connected match answers.
qint64 TCPOutput::Engine::QueuedBytes(quint16 peerPort) const
{
    for (QTcpSocket *socket : d->clients)
        if (socket->peerPort() == peerPort)
            return socket->bytesToWrite();
    return -1;
}

QVector<qintptr> TCPOutput::Engine::Descriptors() const
{
    QVector<qintptr> fds;
    for (QTcpSocket *socket : d->clients)
        fds.append(socket->socketDescriptor());
    return fds;
}
