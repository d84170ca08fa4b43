// The server under load and abuse, in this process on an ephemeral port:
// hundreds of clients, clients that reset their connections, a process out
// of descriptors, the end of the stream and the server's destruction with
// clients in every state.

#include "base/DescriptorBudget.h"
#include "pos/TCPOutput.h"

#include "tests/shared/ProcessFigures.h"
#include "tests/shared/RawClient.h"
#include "tests/shared/RawReader.h"
#include "tests/shared/RawSockets.h"
#include "tests/shared/StreamClient.h"
#include "tests/shared/StreamTexts.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QtTest>

#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void SendLines(TCPOutput &out, int from, int to)
{
    for (int i = from; i < to; ++i)
        out.Broadcast(QStringLiteral("line %1\n").arg(i).toUtf8());
}

} // namespace

class tst_StreamLoad : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void manyClientsGetIdenticalStreams();
    void stormWaitsInTheBacklog();
    void clientsThatNeverReadCostNoMoreThanTheirLimit();
    void resetsDisturbNobody_data();
    void resetsDisturbNobody();
    void acceptingResumesAfterRunningOutOfDescriptors();
    void finishDeliversThenEnds();
    void destructionWithClientsInEveryState();
};

void tst_StreamLoad::initTestCase()
{
    // Thousands of clients and their server ends share this process.
    DescriptorBudget::RaiseLimit();
}

void tst_StreamLoad::manyClientsGetIdenticalStreams()
{
    constexpr int Count = 800;
    if (DescriptorBudget::ClientLimit() < Count + 100)
        QSKIP("the descriptor limit is too low for this test");

    TCPOutput out(nullptr, 0);
    QVERIFY(out.Listen());
    std::vector<std::unique_ptr<StreamClient>> clients;
    // In batches that fit the listening socket's backlog.
    while (clients.size() < size_t(Count)) {
        for (int i = 0; i < 40; ++i)
            clients.push_back(std::make_unique<StreamClient>(out.ServerPort()));
        QTRY_COMPARE(out.ClientCount(), int(clients.size()));
    }

    out.Broadcast(StartLine);
    out.Broadcast(Line("Coffee", 2, 10));
    out.Broadcast(Line("Sandwich", 1, 8));
    out.Broadcast(Totals(18, 20, 2));
    SendLines(out, 0, 200);
    const QByteArray expected = StartLine + Line("Coffee", 2, 10) + Line("Sandwich", 1, 8) + Totals(18, 20, 2)
        + Numbered(0, 200);
    for (const auto &client : clients)
        QTRY_COMPARE(client->received.size(), expected.size());
    for (const auto &client : clients)
        QVERIFY(client->received == expected);
}

// Connections made all at once, while the server is busy elsewhere, are
// completed by the kernel and wait for it: none is refused or left to retry.
void tst_StreamLoad::stormWaitsInTheBacklog()
{
    constexpr int Storm = 2000;
    if (DescriptorBudget::ClientLimit() < Storm + 100)
        QSKIP("the descriptor limit is too low for this test");
    TCPOutput out(nullptr, 0);
    QVERIFY(out.Listen());

    RawSockets storm;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(out.ServerPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<pollfd> polls;
    for (int i = 0; i < Storm; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        storm.fds.push_back(fd);
        const int done = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        QVERIFY(done == 0 || errno == EINPROGRESS);
        polls.push_back({fd, POLLOUT, 0});
    }
    // The event loop does not run here: only the backlog can hold them. A
    // connection whose handshake the kernel dropped would retry only after
    // a second.
    int established = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 900) {
        ::poll(polls.data(), polls.size(), 50);
        established = 0;
        for (const pollfd &p : polls)
            established += (p.revents & POLLOUT) && SocketOption(p.fd, SOL_SOCKET, SO_ERROR) == 0;
        if (established == Storm)
            break;
    }
    QCOMPARE(established, Storm);
    QTRY_COMPARE(out.ClientCount(), Storm);
    out.Broadcast("to all\n");
    for (int fd : storm.fds) {
        RawReader reader(fd);
        QTRY_COMPARE((reader.Pump(), reader.received), QByteArray("to all\n"));
    }
}

// Forty thousand sales while clients read nothing: each is dropped at its
// limit, and the till's memory grows by no more than those limits.
void tst_StreamLoad::clientsThatNeverReadCostNoMoreThanTheirLimit()
{
    constexpr int Silent = 20;
    constexpr int Sales = 40000;
    TCPOutput out(nullptr, 0);
    QVERIFY(out.Listen());
    RawSockets sockets;
    for (int i = 0; i <= Silent; ++i) {
        sockets.fds.push_back(RawConnect(out.ServerPort(), i == 0 ? 0 : 4096));
        QVERIFY(sockets.fds.back() >= 0);
    }
    QTRY_COMPARE(out.ClientCount(), Silent + 1);
    QSignalSpy left(&out, &TCPOutput::ClientDisconnected);
    BackgroundReader reader(sockets.fds[0]);

    const qint64 before = RssKiB(QCoreApplication::applicationPid());
    qint64 largest = before;
    QByteArray expected;
    for (int i = 0; i < Sales; ++i) {
        const QByteArray item = Line("Coffee", 1 + i % 7, 5 * (1 + i % 7));
        const QByteArray totals = Totals(5 * (1 + i % 7), 100, 100 - 5 * (1 + i % 7));
        out.Broadcast(StartLine);
        out.Broadcast(item);
        out.Broadcast(totals);
        expected += StartLine + item + totals;
        // The reader must never fall behind by the till's limits, however
        // the machine schedules its thread: the loop goes on only once it has
        // everything so far. Each round is well below the soft limit.
        if (i % 500 == 499) {
            QTRY_VERIFY2_WITH_TIMEOUT(reader.Received() == expected.size(),
                                      qPrintable(QStringLiteral("the reader has %1 of %2 bytes")
                                                     .arg(reader.Received())
                                                     .arg(expected.size())),
                                      20000);
            largest = qMax(largest, RssKiB(QCoreApplication::applicationPid()));
        }
    }
    largest = qMax(largest, RssKiB(QCoreApplication::applicationPid()));
    const qint64 limits = Silent * ClientQueue::DefaultLimits.hardBytes / 1024;
    qInfo("%d sales, %d bytes, to %d clients that never read: memory %lld KiB before, at most %lld KiB; their limits "
          "add up to %lld KiB",
          Sales, int(expected.size()), Silent, before, largest, limits);
    QCOMPARE(left.size(), Silent);
    for (const QList<QVariant> &notice : left)
        QCOMPARE(notice[1].toString(), QStringLiteral("queue limit"));
    // The expected text itself is held by this test too.
    if (MemoryComparable)
        QVERIFY2(largest - before <= 2 * limits + expected.size() / 1024 * 2 + 8192,
                 qPrintable(QString::number(largest - before)));

    out.Finish(3000);
    const RawReader &got = reader.Join();
    QCOMPARE(got.received.size(), expected.size());
    QVERIFY(got.received == expected);
    QVERIFY(got.end == StreamEnd::Clean);
}

void tst_StreamLoad::resetsDisturbNobody_data()
{
    QTest::addColumn<bool>("beforeAccepted");
    QTest::addColumn<bool>("bytesQueued");

    QTest::newRow("reset between writes") << false << false;
    QTest::newRow("reset while bytes are queued for it") << false << true;
    QTest::newRow("reset before the server took the connection") << true << false;
}

void tst_StreamLoad::resetsDisturbNobody()
{
    QFETCH(bool, beforeAccepted);
    QFETCH(bool, bytesQueued);
    constexpr int Readers = 3;
    constexpr int Resetters = 5;

    TCPOutput out(nullptr, 0);
    QVERIFY(out.Listen());
    std::vector<std::unique_ptr<StreamClient>> readers;
    for (int i = 0; i < Readers; ++i)
        readers.push_back(std::make_unique<StreamClient>(out.ServerPort()));
    QTRY_COMPARE(out.ClientCount(), Readers);
    // The readers may fall far behind in the burst below.
    out.SetQueueLimits({64 * 1024 * 1024, 64 * 1024 * 1024, 60000});

    RawSockets resetters;
    for (int i = 0; i < Resetters; ++i) {
        // A small window, so that the server must keep bytes for it.
        resetters.fds.push_back(RawConnect(out.ServerPort(), 4096));
        QVERIFY(resetters.fds.back() >= 0);
    }
    if (beforeAccepted) {
        // Reset while the connections still wait in the backlog.
        for (size_t i = 0; i < resetters.fds.size(); ++i)
            Reset(resetters.Take(i));
    } else {
        QTRY_COMPARE(out.ClientCount(), Readers + Resetters);
    }

    int sent = 0;
    SendLines(out, sent, sent + 100);
    sent += 100;
    if (bytesQueued) {
        // Far more than the kernel holds for a client that reads nothing.
        out.Broadcast(Numbered(sent, sent + 600000));
        sent += 600000;
        QTest::qWait(0);
        QVERIFY(out.QueuedBytes(LocalPort(resetters.fds[0])) > 0);
    }
    for (size_t i = 0; i < resetters.fds.size(); ++i)
        if (resetters.fds[i] >= 0)
            Reset(resetters.Take(i));
    // The server writes on while it finds out about the resets.
    for (int round = 0; round < 10; ++round) {
        SendLines(out, sent, sent + 10);
        sent += 10;
        QTest::qWait(1);
    }

    QTRY_COMPARE(out.ClientCount(), Readers);
    SendLines(out, sent, sent + 10);
    sent += 10;
    const QByteArray expected = Numbered(0, sent);
    for (const auto &reader : readers) {
        QTRY_COMPARE_WITH_TIMEOUT(reader->received.size(), expected.size(), 20000);
        QVERIFY(reader->received == expected);
        QCOMPARE(reader->socket.state(), QAbstractSocket::ConnectedState);
    }
}

// Accepting fails while the process has no descriptor left; the server must
// take it up again by itself.
void tst_StreamLoad::acceptingResumesAfterRunningOutOfDescriptors()
{
    TCPOutput out(nullptr, 0);
    QVERIFY(out.Listen());

    // Connected by the kernel; it waits in the backlog until accepted.
    RawSockets client;
    rlimit saved;
    QVERIFY(getrlimit(RLIMIT_NOFILE, &saved) == 0);
    {
        rlimit low = saved;
        low.rlim_cur = 256;
        QVERIFY(setrlimit(RLIMIT_NOFILE, &low) == 0);
        RawSockets fill;
        int fd;
        while ((fd = ::dup(0)) >= 0)
            fill.fds.push_back(fd);
        ::close(fill.Take(fill.fds.size() - 1));
        client.fds.push_back(RawConnect(out.ServerPort()));
        QVERIFY(client.fds[0] >= 0);
        // Long enough for several tries that find no descriptor.
        QTest::qWait(600);
        QCOMPARE(out.ClientCount(), 0);
    }
    QVERIFY(setrlimit(RLIMIT_NOFILE, &saved) == 0);

    // Descriptors are free again, and nobody else connects or leaves.
    QTRY_COMPARE(out.ClientCount(), 1);
    out.Broadcast("after the shortage\n");
    QByteArray received;
    QTRY_COMPARE((ReadAvailable(client.fds[0], received), received), QByteArray("after the shortage\n"));

    // And accepting is back to normal.
    StreamClient later(out.ServerPort());
    QTRY_COMPARE(out.ClientCount(), 2);
    StreamClient last(out.ServerPort());
    QTRY_COMPARE(out.ClientCount(), 3);
}

void tst_StreamLoad::finishDeliversThenEnds()
{
    TCPOutput out(nullptr, 0);
    QVERIFY(out.Listen());
    // Room for all of it, so that only the time bound cuts a stream.
    out.SetQueueLimits({64 * 1024 * 1024, 64 * 1024 * 1024, 60000});
    RawSockets sockets;
    for (int i = 0; i < 4; ++i) {
        // The last one reads nothing, through a small window.
        sockets.fds.push_back(RawConnect(out.ServerPort(), i == 3 ? 4096 : 0));
        QVERIFY(sockets.fds.back() >= 0);
    }
    QTRY_COMPARE(out.ClientCount(), 4);
    QSignalSpy left(&out, &TCPOutput::ClientDisconnected);

    // More than the kernel takes for the silent client: the server's own
    // queue for it never empties.
    const QByteArray data = Numbered(0, 600000);
    out.Broadcast(data);
    std::vector<std::unique_ptr<BackgroundReader>> readers;
    for (int i = 0; i < 3; ++i)
        readers.push_back(std::make_unique<BackgroundReader>(sockets.fds[size_t(i)]));
    QElapsedTimer clock;
    clock.start();
    out.Finish(1500);
    QVERIFY2(clock.elapsed() < 2500, QByteArray::number(clock.elapsed()));

    // Returned although one client read nothing; those that read have it all,
    // then an ordinary end of stream.
    for (const auto &reader : readers) {
        const RawReader &got = reader->Join();
        QCOMPARE(got.received.size(), data.size());
        QVERIFY(got.received == data);
        QVERIFY(got.end == StreamEnd::Clean);
    }
    QCOMPARE(out.ClientCount(), 0);
    QCOMPARE(left.size(), 4);
    int cut = 0;
    for (const QList<QVariant> &notice : left)
        cut += notice[1].toString() == QLatin1String("till closing, stream cut");
    QCOMPARE(cut, 1);

    // The silent client was cut: once it reads, it finds part of the stream,
    // then a reset, never an ordinary end.
    RawReader silent(sockets.fds[3]);
    QTRY_VERIFY(silent.Pump());
    QVERIFY(silent.received.size() < data.size() && data.startsWith(silent.received));
    QVERIFY(silent.end == StreamEnd::Reset);

    // Nobody is taken in any more.
    StreamClient late(out.ServerPort());
    QTRY_COMPARE(late.socket.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(out.ClientCount(), 0);
}

// Disconnections reported from socket destructors, resets not yet noticed,
// connections not yet accepted: none may reach a half-destroyed server.
void tst_StreamLoad::destructionWithClientsInEveryState()
{
    auto out = std::make_unique<TCPOutput>(nullptr, 0);
    QVERIFY(out->Listen());
    const quint16 port = out->ServerPort();
    std::vector<std::unique_ptr<StreamClient>> readers;
    for (int i = 0; i < 3; ++i)
        readers.push_back(std::make_unique<StreamClient>(port));
    RawSockets raw;
    for (int i = 0; i < 6; ++i) {
        raw.fds.push_back(RawConnect(port, 4096));
        QVERIFY(raw.fds.back() >= 0);
    }
    QTRY_COMPARE(out->ClientCount(), 9);

    out->Broadcast(Numbered(0, 100000)); // queued for the silent ones
    readers[0]->socket.disconnectFromHost(); // leaving
    QTest::qWait(0);
    for (size_t i = 0; i < 3; ++i)
        Reset(raw.Take(i)); // reset, not yet noticed
    for (int i = 0; i < 3; ++i) {
        raw.fds.push_back(RawConnect(port)); // still in the backlog
        QVERIFY(raw.fds.back() >= 0);
    }

    out.reset();
    for (size_t i = 1; i < readers.size(); ++i)
        QTRY_COMPARE(readers[i]->socket.state(), QAbstractSocket::UnconnectedState);
    std::vector<QByteArray> got;
    QTRY_VERIFY(ReadToEnd(raw.fds, got));
}

QTEST_GUILESS_MAIN(tst_StreamLoad)
#include "tst_streamload.moc"
