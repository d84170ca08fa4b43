#pragma once

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

class QTcpServer;
class QTcpSocket;

// Broadcasts the transaction stream, as UTF-8, to every connected TCP client.
// The stream is one-way: whatever a client sends is read and thrown away.
class TCPOutput : public QObject
{
    Q_OBJECT
public:
    // The till always uses 8081; another port is only for tests, where 0 picks
    // a free one.
    explicit TCPOutput(QObject *parent, quint16 port = 8081);

    // On failure writes one line naming the port and the reason to stderr;
    // the till then simply has no clients.
    bool Listen();
    // The port actually listened on (0 before a successful Listen).
    quint16 ServerPort() const;

    void Send(const QString &strText);
    void Broadcast(const QByteArray &data);

private:
    void AddClient(QTcpSocket *socket);

    QTcpServer *server;
    QSet<QTcpSocket *> clients;
    quint16 port;
};
