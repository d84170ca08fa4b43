#include "tests/shared/ServerSide.h"

#include <QTcpSocket>

QTcpSocket *ServerSide(const QObject &server, quint16 clientPort)
{
    const auto sockets = server.findChildren<QTcpSocket *>();
    for (QTcpSocket *socket : sockets)
        if (socket->peerPort() == clientPort)
            return socket;
    return nullptr;
}

int ServerSockets(const QObject *server)
{
    return server ? server->findChildren<QTcpSocket *>().size() : -1;
}
