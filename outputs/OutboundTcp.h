#pragma once

#include "outputs/StreamSettings.h"
#include "outputs/StreamTarget.h"

class QTcpSocket;

// The stream to a receiver that listens: the till connects to it, and
// connects again whenever the connection fails or drops.
class OutboundTcp : public StreamTarget
{
    Q_OBJECT
public:
    OutboundTcp(QObject *parent, const StreamEndpoint &endpoint);

    void Start() override;
    bool Write(const QByteArray &data) override;
    void Finish(QDeadlineTimer deadline) override;

private:
    void Retry() override;
    void Close() override;
    void ArmReset() override;
    void Fail(const QString &strReason);

    StreamEndpoint endpoint;
    QTcpSocket *socket;
    QTimer connectTimer;
};
