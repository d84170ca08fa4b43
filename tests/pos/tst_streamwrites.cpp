// The stream leaves as it is written: a text is on its way to every client
// when Send returns, without a turn of the event loop, and a client that
// falls behind and catches up still gets every byte, in order.

#include "pos/TCPOutput.h"

#include "tests/shared/RawClient.h"
#include "tests/shared/RawSockets.h"
#include "tests/shared/ServerSide.h"
#include "tests/shared/StreamClient.h"
#include "tests/shared/StreamTexts.h"

#include <QElapsedTimer>
#include <QtTest>

#include <vector>

#include <poll.h>

namespace {

// Reads until `size` bytes have come, for at most timeoutMs, without ever
// running this thread's event loop: only what the server handed to the
// kernel inside its own calls can arrive.
QByteArray ReceiveWithoutEventLoop(int fd, int size, int timeoutMs)
{
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (got.size() < size && clock.elapsed() < timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(timeoutMs - clock.elapsed())) > 0)
            ReadAvailable(fd, got);
    }
    return got;
}

} // namespace

class tst_StreamWrites : public QObject
{
    Q_OBJECT
private slots:
    void textsLeaveDuringSend();
    void clientThatFallsBehindGetsEveryByteInOrder();
};

void tst_StreamWrites::textsLeaveDuringSend()
{
    TCPOutput out(nullptr, 0);
    QVERIFY(out.Listen());
    RawSockets clients;
    for (int i = 0; i < 3; ++i) {
        clients.fds.push_back(RawConnect(out.ServerPort()));
        QVERIFY(clients.fds.back() >= 0);
    }
    QTRY_COMPARE(ServerSockets(&out), 3);

    // Two small texts right after each other, as a sale's start line and its
    // first item line are written.
    out.Send(QString::fromLatin1(StartLine));
    out.Send(QStringLiteral("Coffee x 2\t\t\t\t$10\n"));
    const QByteArray expected = StartLine + Line("Coffee", 2, 10);
    for (int fd : clients.fds)
        QCOMPARE(ReceiveWithoutEventLoop(fd, expected.size(), 5000), expected);

    // Nagle's algorithm is off on every client's connection: the second of
    // two small writes must not wait for the acknowledgement of the first.
    for (QTcpSocket *socket : out.findChildren<QTcpSocket *>())
        QCOMPARE(socket->socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
}

void tst_StreamWrites::clientThatFallsBehindGetsEveryByteInOrder()
{
    TCPOutput out(nullptr, 0);
    QVERIFY(out.Listen());
    StreamClient reader(out.ServerPort());
    RawSockets slow;
    // A small window, so that the kernel soon takes no more for it.
    slow.fds.push_back(RawConnect(out.ServerPort(), 4096));
    QVERIFY(slow.fds[0] >= 0);
    QTRY_COMPARE(ServerSockets(&out), 2);
    QTcpSocket *side = ServerSide(out, LocalPort(slow.fds[0]));
    QVERIFY(side);

    QByteArray got;
    int next = 0;
    for (int round = 0; round < 3; ++round) {
        // More than the kernel holds: the rest waits in the socket's buffer,
        // and the small texts after it queue behind.
        out.Broadcast(Numbered(next, next + 500000));
        next += 500000;
        QVERIFY(side->bytesToWrite() > 0);
        // The client reads a little, so that the kernel has room again while
        // the socket's buffer still holds the rest: the small texts must go
        // behind that rest, not past it.
        got += ReceiveWithoutEventLoop(slow.fds[0], 100000, 5000);
        QVERIFY(side->bytesToWrite() > 0);
        for (int i = 0; i < 10; ++i, ++next)
            out.Send(QStringLiteral("line %1\n").arg(next));
        // The client catches up; once nothing is queued for it, texts go
        // straight to the kernel again.
        QTRY_VERIFY_WITH_TIMEOUT((ReadAvailable(slow.fds[0], got), side->bytesToWrite() == 0), 20000);
        for (int i = 0; i < 10; ++i, ++next)
            out.Send(QStringLiteral("line %1\n").arg(next));
    }

    const QByteArray expected = Numbered(0, next);
    QTRY_COMPARE_WITH_TIMEOUT((ReadAvailable(slow.fds[0], got), got.size()), expected.size(), 20000);
    QVERIFY(got == expected);
    QTRY_COMPARE_WITH_TIMEOUT(reader.received.size(), expected.size(), 20000);
    QVERIFY(reader.received == expected);
}

QTEST_MAIN(tst_StreamWrites)
#include "tst_streamwrites.moc"
