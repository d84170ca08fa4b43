#pragma once

#include <QList>
#include <QObject>
#include <QUdpSocket>

#include "outputs/StreamSettings.h"

// A UDP receiver on loopback that keeps every datagram apart.
class DatagramReceiver : public QObject
{
public:
    DatagramReceiver();
    StreamEndpoint Endpoint(const QString &host = QStringLiteral("127.0.0.1")) const;

    QUdpSocket socket;
    QList<QByteArray> datagrams;
};
