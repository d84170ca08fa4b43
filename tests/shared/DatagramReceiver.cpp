/*
 * Binds to loopback with port 0, which lets the system pick a free port, and Endpoint reports that
 * port.
 */
#include "tests/shared/DatagramReceiver.h"

#include <QNetworkDatagram>

DatagramReceiver::DatagramReceiver()
{
    socket.bind(QHostAddress(QHostAddress::LocalHost), 0);
    connect(&socket, &QIODevice::readyRead, this, [this] {
        // One signal may stand for several datagrams, so all are drained.
        while (socket.hasPendingDatagrams())
            datagrams << socket.receiveDatagram().data();
    });
}

StreamEndpoint DatagramReceiver::Endpoint(const QString &host) const
{
    return {host, socket.localPort()};
}
