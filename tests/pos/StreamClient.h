#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>

// A loopback client of the transaction stream that keeps every byte it is sent.
class StreamClient : public QObject
{
public:
    explicit StreamClient(quint16 port)
    {
        connect(&socket, &QIODevice::readyRead, this, [this] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }

    QTcpSocket socket;
    QByteArray received;
};
