// The stream leaves as it is written: a text is on its way to every client
// when Broadcast returns, without a turn of the event loop, and a client that
// falls behind and catches up still gets every byte, in order.

#include "outputs/ServerSocket.h"
#include "pos/TCPOutput.h"

#include "tests/shared/RawClient.h"
#include "tests/shared/RawReader.h"
#include "tests/shared/RawSockets.h"
#include "tests/shared/StreamClient.h"
#include "tests/shared/StreamTexts.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <QElapsedTimer>
#include <QtTest>

#include <vector>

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

// Connects count bare clients and waits until the server holds them all.
bool ConnectClients(const TCPOutput &out, RawSockets &clients, int count)
{
    for (int i = 0; i < count; ++i) {
        clients.fds.push_back(RawConnect(out.ServerPort()));
        if (clients.fds.back() < 0)
            return false;
    }
    return QTest::qWaitFor([&] { return out.ClientCount() == count; }, 5000);
}

} // namespace

class tst_StreamWrites : public QObject
{
    Q_OBJECT
private slots:
    void textsLeaveDuringBroadcast();
    void burstLeavesAtItsEnd();
    void connectionOptions_data();
    void connectionOptions();
    void clientThatFallsBehindGetsEveryByteInOrder();
};

void tst_StreamWrites::textsLeaveDuringBroadcast()
{
    TCPOutput out(nullptr, 0);
    QVERIFY(out.Listen());
    RawSockets clients;
    QVERIFY(ConnectClients(out, clients, 3));

    // Two small texts right after each other, as a sale's start line and its
    // first item line are written.
    out.Broadcast(StartLine);
    out.Broadcast("Coffee x 2\t\t\t\t$10\n");
    const QByteArray expected = StartLine + Line("Coffee", 2, 10);
    for (int fd : clients.fds)
        QCOMPARE(ReceiveWithoutEventLoop(fd, expected.size(), 5000), expected);
}

void tst_StreamWrites::burstLeavesAtItsEnd()
{
    TCPOutput out(nullptr, 0);
    QVERIFY(out.Listen());
    RawSockets clients;
    QVERIFY(ConnectClients(out, clients, 3));

    const QByteArray expected = StartLine + Line("Coffee", 2, 10) + Line("Tea", 1, 5);
    {
        TCPOutput::Burst outer(out);
        out.Broadcast(StartLine);
        {
            TCPOutput::Burst inner(out);
            out.Broadcast("Coffee x 2\t\t\t\t$10\n");
        }
        // Only the outermost burst writes.
        for (int fd : clients.fds)
            QCOMPARE(ReceiveWithoutEventLoop(fd, 1, 50), QByteArray());
        out.Broadcast("Tea x 1\t\t\t\t$5\n");
    }
    for (int fd : clients.fds)
        QCOMPARE(ReceiveWithoutEventLoop(fd, expected.size(), 5000), expected);
}

void tst_StreamWrites::connectionOptions_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("name");
    QTest::addColumn<int>("expected");
    // The second of two small writes must not wait for the acknowledgement
    // of the first.
    QTest::newRow("Nagle's algorithm off") << int(IPPROTO_TCP) << int(TCP_NODELAY) << 1;
    // A client whose machine vanished leaves within minutes, whether the
    // stream is quiet or its bytes go unacknowledged.
    QTest::newRow("keep-alive") << int(SOL_SOCKET) << int(SO_KEEPALIVE) << 1;
    QTest::newRow("keep-alive idle") << int(IPPROTO_TCP) << int(TCP_KEEPIDLE) << ServerSocket::KeepAliveIdleSecs;
    QTest::newRow("keep-alive interval") << int(IPPROTO_TCP) << int(TCP_KEEPINTVL)
                                         << ServerSocket::KeepAliveIntervalSecs;
    QTest::newRow("keep-alive probes") << int(IPPROTO_TCP) << int(TCP_KEEPCNT) << ServerSocket::KeepAliveProbes;
    QTest::newRow("user time-out") << int(IPPROTO_TCP) << int(TCP_USER_TIMEOUT) << ServerSocket::UserTimeoutMs;
}

void tst_StreamWrites::connectionOptions()
{
    QFETCH(int, level);
    QFETCH(int, name);
    QFETCH(int, expected);
    // Dead within 2.5 minutes at most, whichever way it is found.
    QVERIFY(ServerSocket::KeepAliveIdleSecs + ServerSocket::KeepAliveIntervalSecs * ServerSocket::KeepAliveProbes <= 150);
    QVERIFY(ServerSocket::UserTimeoutMs <= 150000);

    TCPOutput out(nullptr, 0);
    QVERIFY(out.Listen());
    RawSockets clients;
    QVERIFY(ConnectClients(out, clients, 2));
    for (qintptr fd : out.ClientDescriptors())
        QCOMPARE(SocketOption(int(fd), level, name), expected);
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
    QTRY_COMPARE(out.ClientCount(), 2);
    // Room for far more than the till holds for a client by default.
    out.SetQueueLimits({64 * 1024 * 1024, 64 * 1024 * 1024, 60000});
    const quint16 slowPort = LocalPort(slow.fds[0]);

    QByteArray got;
    int next = 0;
    for (int round = 0; round < 3; ++round) {
        // More than the kernel holds: the rest waits in the socket's buffer,
        // and the small texts after it queue behind.
        out.Broadcast(Numbered(next, next + 500000));
        next += 500000;
        QVERIFY(out.QueuedBytes(slowPort) > 0);
        // The client reads a little, so that the kernel has room again while
        // the socket's buffer still holds the rest: the small texts must go
        // behind that rest, not past it.
        got += ReceiveWithoutEventLoop(slow.fds[0], 100000, 5000);
        QVERIFY(out.QueuedBytes(slowPort) > 0);
        for (int i = 0; i < 10; ++i, ++next)
            out.Broadcast(QStringLiteral("line %1\n").arg(next).toUtf8());
        // The client catches up; once nothing is queued for it, texts go
        // straight to the kernel again.
        QTRY_VERIFY_WITH_TIMEOUT((ReadAvailable(slow.fds[0], got), out.QueuedBytes(slowPort) == 0), 20000);
        for (int i = 0; i < 10; ++i, ++next)
            out.Broadcast(QStringLiteral("line %1\n").arg(next).toUtf8());
    }

    const QByteArray expected = Numbered(0, next);
    QTRY_COMPARE_WITH_TIMEOUT((ReadAvailable(slow.fds[0], got), got.size()), expected.size(), 20000);
    QVERIFY(got == expected);
    QTRY_COMPARE_WITH_TIMEOUT(reader.received.size(), expected.size(), 20000);
    QVERIFY(reader.received == expected);
}

QTEST_MAIN(tst_StreamWrites)
#include "tst_streamwrites.moc"
