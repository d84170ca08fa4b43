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

// The stream's texts, written out independently of the till's own code.
inline const QByteArray StartLine = "Tavro Transaction Start\n";
inline const QByteArray CancelLine = "=== CANCEL ===\n";

inline QByteArray Line(const char *name, qulonglong qty, qulonglong total)
{
    return QByteArray(name) + " x " + QByteArray::number(qty) + "\t\t\t\t$" + QByteArray::number(total) + "\n";
}

inline QByteArray Totals(qulonglong total, qulonglong paid, qulonglong balance)
{
    return "\nTotal:\t\t$" + QByteArray::number(total) + "\nPaid:\t\t$" + QByteArray::number(paid)
        + "\nBalance:\t\t$" + QByteArray::number(balance) + "\n\nTransaction Finish\n";
}
