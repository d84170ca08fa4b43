/*
 * Appends whatever arrives to received each time the loopback socket signals readyRead.
 */
#include "tests/shared/StreamClient.h"

#include <QHostAddress>

StreamClient::StreamClient(quint16 port)
{
    connect(&socket, &QIODevice::readyRead, this, [this] { received += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, port);
}
