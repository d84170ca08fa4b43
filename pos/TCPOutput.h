#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

#include "outputs/ClientQueue.h"
#include "outputs/StreamPort.h"

struct FaultRecord;
struct FaultSettings;

// Broadcasts the transaction stream, as UTF-8, to every connected TCP client.
// The stream is one-way: whatever a client sends is read and thrown away, at
// a bounded pace, and a client that has nothing more to send still gets the
// stream until a write to it fails.
//
// What the till holds for one client is bounded: past the hard limit, or
// above the soft limit for longer than its time, the client is dropped with
// a reset and one line on stderr. A client that did not get the whole stream
// always sees a reset, never an ordinary end of stream.
class TCPOutput : public QObject
{
    Q_OBJECT
public:
    using QueueLimits = ClientQueue::Limits;

    // What one client may send in a second and have read; the rest waits in
    // the kernel, which then stops the client by flow control.
    static constexpr qint64 ReadAllowancePerSecond = 64 * 1024;

    // The till listens where its settings say (by default the stream port on
    // every address); port 0 picks a free one, for tests.
    explicit TCPOutput(QObject *parent, const QHostAddress &address = QHostAddress::Any, quint16 Port = StreamPort);
    TCPOutput(QObject *parent, quint16 Port);
    ~TCPOutput() override;

    // On failure writes one line naming the port and the reason to stderr;
    // the till then simply has no clients.
    bool Listen();
    bool IsListening() const;
    // Why the last Listen failed.
    QAbstractSocket::SocketError ListenError() const;
    // Why Listen failed; empty otherwise.
    QString ListenErrorString() const;
    // The port actually listened on (0 before a successful Listen).
    quint16 ServerPort() const;
    // Clients connected now.
    int ClientCount() const;

    // The bytes to every client, as they are.
    void Broadcast(const QByteArray &data);

    // Holds back the texts sent while it lives and, at its end, writes them
    // client by client: each client still gets one write per text, but the
    // first client has all of them before the next one gets any. With
    // thousands of clients, a request that writes two texts then reaches
    // the first clients at once instead of after a whole round of the
    // first text. Bursts may nest; the outermost one writes.
    class Burst
    {
    public:
        explicit Burst(TCPOutput &output);
        ~Burst();
        Burst(const Burst &) = delete;
        Burst &operator=(const Burst &) = delete;

    private:
        TCPOutput &output;
    };

    // Ends the stream when the till closes: stops accepting, delivers what
    // is still queued and ends every stream that was delivered whole with an
    // ordinary end of stream. After msecs, the clients that have not taken
    // everything are reset. Does not run the event loop, so it also works
    // while the process is exiting.
    void Finish(int msecs);
    // The same for several servers under one bound: their clients are all
    // served while it lasts, so that the clients of one never wait out those
    // of another that read nothing. A server that has ended already is
    // passed over.
    static void Finish(const QVector<TCPOutput *> &outputs, QDeadlineTimer deadline);

    // Before Listen: which of the till's ports this is, the stream's (tcp,
    // the default) or the events' (events). It picks the faults its clients
    // get, and how the lines on standard error name it and its clients.
    void SetOutput(FaultOutput output);

    // Before Listen: every client accepted from now on gets the faults of
    // the settings for its output, its ordinal the count of clients
    // accepted before it; each fault is handed to recorded as it is
    // planned. Without rules for the output, nothing changes.
    void SetFaults(const FaultSettings &settings, std::function<void(const FaultRecord &)> recorded);
    // Faults switched off and on for every client, now and to come; false
    // when the clients get none.
    bool SetFaultsActive(bool blActive);

    void SetQueueLimits(const QueueLimits &limits);
    // What waits in the till for the client at this port of its own.
    qint64 QueuedBytes(quint16 peerPort) const;
    // The clients' connections, for inspecting their options.
    QVector<qintptr> ClientDescriptors() const;

Q_SIGNALS:
    // strAddress is the peer's "host:port" ("[host]:port" for IPv6).
    void ClientConnected(QString strAddress);
    void ClientDisconnected(QString strAddress, QString strReason);

private:
    // The server's insides (TCPOutput.cpp): raw descriptors in one epoll set,
    // on the event loop.
    struct Private;
    std::unique_ptr<Private> d;
};
