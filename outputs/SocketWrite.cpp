#include "outputs/SocketWrite.h"

#include <QTcpSocket>

#include <sys/socket.h>

void WriteNow(QTcpSocket *socket, const QByteArray &data)
{
    qint64 sent = 0;
    // Only while nothing of this connection waits in the socket's own
    // buffer, so that the stream keeps its order: what the kernel cannot
    // take yet is queued there, behind what went out.
    if (socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState) {
        const ssize_t n = ::send(int(socket->socketDescriptor()), data.constData(), size_t(data.size()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent = n;
    }
    if (sent == data.size())
        return;
    // A failed send leaves the error to the socket's own write, which reports
    // it and drops the connection.
    socket->write(data.constData() + sent, data.size() - sent);
    socket->flush();
}
