#pragma once

#include "outputs/HeldWrites.h"
#include "outputs/StreamSettings.h"
#include "outputs/StreamTarget.h"

class QTcpSocket;

// The stream to a receiver that listens: the till connects to it, and
// connects again whenever the connection fails or drops. What is written
// while the receiver is away is held, up to HoldWrites writes, and handed on
// first once it is back; with HoldWrites 0 it gets only what is written while
// it is there.
class OutboundTcp : public StreamTarget
{
    Q_OBJECT
public:
    OutboundTcp(QObject *parent, const StreamEndpoint &endpoint, int HoldWrites = HeldWrites::MaxWrites);

    void Start() override;
    bool Write(const QByteArray &data) override;
    void Finish(QDeadlineTimer deadline) override;

private:
    void Retry() override;
    void Close() override;
    void ArmReset() override;
    void Fail(const QString &strReason);
    void OnConnected();

    StreamEndpoint endpoint;
    QTcpSocket *socket;
    QTimer connectTimer;
    HeldWrites held;
};
