// The server under load and abuse, in this process on an ephemeral port:
// hundreds of clients, clients that reset their connections, a process out
// of descriptors, the end of the stream and the server's destruction with
// clients in every state.

#include "pos/TCPOutput.h"

#include "tests/shared/RawClient.h"
#include "tests/shared/RawSockets.h"
#include "tests/shared/ServerSide.h"
#include "tests/shared/StreamClient.h"
#include "tests/shared/StreamTexts.h"

#include <QTcpServer>
#include <QtTest>

#include <memory>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

void SendLines(TCPOutput &out, int from, int to)
{
    for (int i = from; i < to; ++i)
        out.Send(QStringLiteral("line %1\n").arg(i));
}

} // namespace

class tst_StreamLoad : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void manyClientsGetIdenticalStreams();
    void resetsDisturbNobody_data();
    void resetsDisturbNobody();
    void acceptingResumesAfterRunningOutOfDescriptors();
    void finishDeliversThenEnds();
    void destructionWithClientsInEveryState();
};

void tst_StreamLoad::initTestCase()
{
    // Hundreds of clients and their server sockets share this process.
    rlimit limit;
    QVERIFY(getrlimit(RLIMIT_NOFILE, &limit) == 0);
    limit.rlim_cur = limit.rlim_max;
    QVERIFY(setrlimit(RLIMIT_NOFILE, &limit) == 0);
}

void tst_StreamLoad::manyClientsGetIdenticalStreams()
{
    constexpr int Count = 800;
    if (TCPOutput::ClientLimit() < Count + 100)
        QSKIP("the descriptor limit is too low for this test");

    TCPOutput out(nullptr, 0);
    QVERIFY(out.Listen());
    std::vector<std::unique_ptr<StreamClient>> clients;
    // In batches that fit the listening socket's backlog.
    while (clients.size() < size_t(Count)) {
        for (int i = 0; i < 40; ++i)
            clients.push_back(std::make_unique<StreamClient>(out.ServerPort()));
        QTRY_COMPARE(ServerSockets(&out), int(clients.size()));
    }

    out.Send(QString::fromLatin1(StartLine));
    out.Send(QString::fromLatin1(Line("Coffee", 2, 10)));
    out.Send(QString::fromLatin1(Line("Sandwich", 1, 8)));
    out.Send(QString::fromLatin1(Totals(18, 20, 2)));
    SendLines(out, 0, 200);
    const QByteArray expected = StartLine + Line("Coffee", 2, 10) + Line("Sandwich", 1, 8) + Totals(18, 20, 2)
        + Numbered(0, 200);
    for (const auto &client : clients)
        QTRY_COMPARE(client->received.size(), expected.size());
    for (const auto &client : clients)
        QVERIFY(client->received == expected);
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
    QTRY_COMPARE(ServerSockets(&out), Readers);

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
        QTRY_COMPARE(ServerSockets(&out), Readers + Resetters);
    }

    int sent = 0;
    SendLines(out, sent, sent + 100);
    sent += 100;
    if (bytesQueued) {
        // Far more than the kernel holds for a client that reads nothing.
        out.Broadcast(Numbered(sent, sent + 600000));
        sent += 600000;
        QTest::qWait(0);
        const QTcpSocket *side = ServerSide(out, LocalPort(resetters.fds[0]));
        QVERIFY(side && side->bytesToWrite() > 0);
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

    QTRY_COMPARE(ServerSockets(&out), Readers);
    SendLines(out, sent, sent + 10);
    sent += 10;
    const QByteArray expected = Numbered(0, sent);
    for (const auto &reader : readers) {
        QTRY_COMPARE_WITH_TIMEOUT(reader->received.size(), expected.size(), 20000);
        QVERIFY(reader->received == expected);
        QCOMPARE(reader->socket.state(), QAbstractSocket::ConnectedState);
    }
}

// QTcpServer stops accepting after an accept error that is not temporary,
// and says so once; the server must take up accepting again by itself.
void tst_StreamLoad::acceptingResumesAfterRunningOutOfDescriptors()
{
    TCPOutput out(nullptr, 0);
    QVERIFY(out.Listen());
    auto *server = out.findChild<QTcpServer *>();
    QVERIFY(server);
    // Counted by a plain lambda: while descriptors run out, UBSan cannot do
    // its first type check of a new class (it needs a pipe for that).
    int errors = 0;
    connect(server, &QTcpServer::acceptError, server, [&errors] { ++errors; });

    // Connected by the kernel; it waits in the backlog until accepted.
    RawSockets client;
    client.fds.push_back(RawConnect(out.ServerPort()));
    QVERIFY(client.fds[0] >= 0);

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
        QTRY_VERIFY(errors > 0);
        QCOMPARE(ServerSockets(&out), 0);
    }
    QVERIFY(setrlimit(RLIMIT_NOFILE, &saved) == 0);

    // Descriptors are free again, and nobody else connects or leaves.
    QTRY_COMPARE(ServerSockets(&out), 1);
    out.Send("after the shortage\n");
    QByteArray received;
    QTRY_COMPARE((ReadAvailable(client.fds[0], received), received), QByteArray("after the shortage\n"));

    // And accepting is back to normal: no more errors once the backlog is
    // empty again.
    const int seen = errors;
    StreamClient later(out.ServerPort());
    QTRY_COMPARE(ServerSockets(&out), 2);
    StreamClient last(out.ServerPort());
    QTRY_COMPARE(ServerSockets(&out), 3);
    QCOMPARE(errors, seen);
}

void tst_StreamLoad::finishDeliversThenEnds()
{
    TCPOutput out(nullptr, 0);
    QVERIFY(out.Listen());
    std::vector<std::unique_ptr<StreamClient>> readers;
    for (int i = 0; i < 3; ++i)
        readers.push_back(std::make_unique<StreamClient>(out.ServerPort()));
    RawSockets silent;
    silent.fds.push_back(RawConnect(out.ServerPort(), 4096));
    QVERIFY(silent.fds[0] >= 0);
    QTRY_COMPARE(ServerSockets(&out), 4);

    // More than the kernel takes for the silent client: the server's own
    // buffer for it never empties.
    const QByteArray data = Numbered(0, 600000);
    out.Broadcast(data);
    out.Finish(1500);

    // Returned although one client read nothing; those that read have it all,
    // then end of stream.
    for (const auto &reader : readers) {
        QTRY_COMPARE(reader->socket.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(reader->received.size(), data.size());
        QVERIFY(reader->received == data);
    }
    QTRY_COMPARE(ServerSockets(&out), 0);
    // The silent client was dropped: once it reads, it finds part of the
    // stream, then its end.
    std::vector<QByteArray> got;
    QTRY_VERIFY(ReadToEnd(silent.fds, got));
    QVERIFY(got[0].size() < data.size() && data.startsWith(got[0]));

    // Nobody is taken in any more.
    StreamClient late(out.ServerPort());
    QTRY_COMPARE(late.socket.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(ServerSockets(&out), 0);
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
    QTRY_COMPARE(ServerSockets(out.get()), 9);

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
