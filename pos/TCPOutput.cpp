#include "pos/TCPOutput.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

TCPOutput::TCPOutput(QObject *parent, quint16 port)
    : QObject(parent)
    , server(new QTcpServer(this))
    , port(port)
{
    connect(server, &QTcpServer::newConnection, this, [this] {
        while (server->hasPendingConnections())
            AddClient(server->nextPendingConnection());
    });
}

bool TCPOutput::Listen()
{
    if (server->listen(QHostAddress::Any, port))
        return true;
    // The only word the till ever says: without it a taken port would leave
    // every client wondering why nothing arrives.
    const QByteArray line = QStringLiteral("tilvara: cannot listen on TCP port %1: %2\n")
                                .arg(QString::number(port), server->errorString())
                                .toLocal8Bit();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    return false;
}

quint16 TCPOutput::ServerPort() const
{
    return server->serverPort();
}

void TCPOutput::Send(const QString &strText)
{
    Broadcast(strText.toUtf8());
}

void TCPOutput::Broadcast(const QByteArray &data)
{
    const QSet<QTcpSocket *> targets = clients; // a write may drop a client
    for (QTcpSocket *socket : targets)
        socket->write(data.constData(), data.size());
}

void TCPOutput::AddClient(QTcpSocket *socket)
{
    clients.insert(socket);
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
        clients.remove(socket);
        socket->deleteLater();
    });
    // Nothing a client sends means anything; drop it at once so that a chatty
    // client cannot make the till hoard its bytes.
    connect(socket, &QIODevice::readyRead, this, [socket] { socket->readAll(); });
}
