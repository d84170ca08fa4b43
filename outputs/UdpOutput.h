#pragma once

#include "outputs/StreamSettings.h"
#include "outputs/StreamTarget.h"

#include <QHostAddress>

class QUdpSocket;

// The stream as UDP datagrams: each write is one datagram with the same bytes.
class UdpOutput : public StreamTarget
{
    Q_OBJECT
public:
    UdpOutput(QObject *parent, const StreamEndpoint &endpoint);
    ~UdpOutput() override;

    void Start() override;
    bool Write(const QByteArray &data) override;

private:
    void Retry() override;
    void LookUp();

    StreamEndpoint endpoint;
    QHostAddress address;
    QUdpSocket *socket;
    int lookupId = -1;
};
