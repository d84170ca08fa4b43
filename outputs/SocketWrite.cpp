#include "outputs/SocketWrite.h"

#include <QTcpSocket>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

void WriteNow(QTcpSocket *socket, const QByteArray &data)
{
    qint64 sent = 0;
#ifdef Q_OS_UNIX
    // Only while nothing of this connection waits in the socket's own
    // buffer, so that the stream keeps its order: what the kernel cannot
    // take yet is queued there, behind what went out.
    if (socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState) {
        const ssize_t n = ::send(int(socket->socketDescriptor()), data.constData(), size_t(data.size()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent = n;
    }
#endif
    if (sent == data.size())
        return;
    // A failed send leaves the error to the socket's own write, which reports
    // it and drops the connection.
    socket->write(data.constData() + sent, data.size() - sent);
    socket->flush();
}
