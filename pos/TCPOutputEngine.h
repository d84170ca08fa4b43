#pragma once

// The server's insides: raw descriptors in one epoll set, on the event loop.
// Only TCPOutput uses this.

#include "pos/TCPOutput.h"

class TCPOutput::Engine
{
public:
    Engine(TCPOutput &owner, const QHostAddress &address, quint16 port);
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // Sets strError and error on failure.
    bool Listen(QString &strError, QAbstractSocket::SocketError &error);
    bool IsListening() const;
    quint16 Port() const;
    int ClientCount() const;
    // Every text to one client, then every text to the next.
    void Broadcast(const QVector<QByteArray> &texts);
    void Finish(int msecs);
    void SetFaults(const FaultSettings &settings, std::function<void(const FaultRecord &)> recorded);
    bool SetFaultsActive(bool blActive);
    void SetQueueLimits(const QueueLimits &limits);
    qint64 QueuedBytes(quint16 peerPort) const;
    QVector<qintptr> Descriptors() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
