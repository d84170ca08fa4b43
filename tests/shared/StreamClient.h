#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpSocket>

// A loopback client of the transaction stream that keeps every byte it is sent.
class StreamClient : public QObject
{
public:
    explicit StreamClient(quint16 port);

    QTcpSocket socket;
    QByteArray received;
};
