#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QString>

#include "pos/StreamPort.h"

class QTcpServer;
class QTcpSocket;

// Broadcasts the transaction stream, as UTF-8, to every connected TCP client.
// The stream is one-way: whatever a client sends is read and thrown away.
class TCPOutput : public QObject
{
    Q_OBJECT
public:
    // The till always uses the stream port; another port is only for tests,
    // where 0 picks a free one.
    explicit TCPOutput(QObject *parent, quint16 port = StreamPort);
    TCPOutput(QObject *parent, const QHostAddress &address, quint16 port = StreamPort);
    ~TCPOutput() override;

    // On failure writes one line naming the port and the reason to stderr;
    // the till then simply has no clients.
    bool Listen();
    bool IsListening() const;
    // Why the last Listen failed.
    QAbstractSocket::SocketError ListenError() const;
    QString ListenErrorString() const;
    // The port actually listened on (0 before a successful Listen).
    quint16 ServerPort() const;
    // Why the last Listen failed.
    QString ErrorString() const;
    // Clients connected now.
    int ClientCount() const;

    void Send(const QString &strText);
    void Broadcast(const QByteArray &data);

    // Ends the stream when the till closes: stops accepting, lets every
    // client receive what is still queued for it followed by end of stream,
    // and waits at most msecs for that before dropping the clients that are
    // left (those that read nothing). Runs the event loop meanwhile.
    void Finish(int msecs);

    // How many clients the till keeps at most, with the process's current
    // descriptor limit: the rest of the descriptors stay free for the window,
    // its fonts and the help window.
    static int ClientLimit();

Q_SIGNALS:
    // strAddress is the client's address and port, as "host:port".
    void ClientConnected(QString strAddress);
    void ClientDisconnected(QString strAddress, QString strReason);

private:
    void AddClient(QTcpSocket *socket);
    void RemoveClient(QTcpSocket *socket);
    bool HasRoomFor(const QTcpSocket *socket) const;
    void OnAcceptError();
    void ResumeAccepting();
    void EndStream(QTcpSocket *socket);

    QTcpServer *server;
    QSet<QTcpSocket *> clients;
    QHostAddress address;
    quint16 port;
    bool acceptPaused = false;
    bool finishing = false;
};
