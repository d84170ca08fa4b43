#include "base/Diagnostic.h"
#include "pos/StreamFanout.h"
#include "pos/TCPOutput.h"

#include "tests/shared/RawClient.h"
#include "tests/shared/RawReader.h"
#include "tests/shared/RawSockets.h"
#include "tests/shared/StreamClient.h"

#include <sys/socket.h>

#include <QTcpServer>
#include <QTemporaryFile>
#include <QtTest>

#include <memory>
#include <vector>

#include <cstdio>
#include <unistd.h>

namespace {

// Redirects file descriptor 2 into a temporary file for as long as it lives.
class StderrCapture
{
public:
    StderrCapture()
    {
        file.open();
        WaitForDiagnostics(QDeadlineTimer(10000));
        std::fflush(stderr);
        saved = ::dup(2);
        ::dup2(file.handle(), 2);
    }
    ~StderrCapture() { Finish(); }

    QByteArray Finish()
    {
        if (saved >= 0) {
            WaitForDiagnostics(QDeadlineTimer(10000));
            std::fflush(stderr);
            ::dup2(saved, 2);
            ::close(saved);
            saved = -1;
        }
        QFile copy(file.fileName());
        copy.open(QIODevice::ReadOnly);
        return copy.readAll();
    }

private:
    QTemporaryFile file;
    int saved = -1;
};

} // namespace

class tst_TCPOutput : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void everyClientGetsExactBytes_data();
    void everyClientGetsExactBytes();
    void lateClientGetsOnlyLaterText();
    void disconnectedClientIsDropped();
    void clientThatStopsSendingKeepsReceiving_data();
    void clientThatStopsSendingKeepsReceiving();
    void textWithoutClientsIsDropped();
    void clientInputIsDiscarded();
    void slowClientIsDroppedAtItsLimit_data();
    void slowClientIsDroppedAtItsLimit();
    void failedListenIsReported_data();
    void failedListenIsReported();

private:
    // Connects a client and waits until the server has taken it in.
    StreamClient *Connect();

    std::unique_ptr<TCPOutput> out;
    std::vector<std::unique_ptr<StreamClient>> clients;
};

void tst_TCPOutput::init()
{
    out.reset(new TCPOutput(nullptr, 0));
    QVERIFY(out->Listen());
    QVERIFY(out->ServerPort() != 0);
}

void tst_TCPOutput::cleanup()
{
    clients.clear();
    out.reset();
}

StreamClient *tst_TCPOutput::Connect()
{
    const int before = out->ClientCount();
    clients.emplace_back(new StreamClient(out->ServerPort()));
    StreamClient *client = clients.back().get();
    // QTRY_* return on failure; the caller then sees a null client.
    [&] { QTRY_COMPARE(out->ClientCount(), before + 1); }();
    return out->ClientCount() == before + 1 ? client : nullptr;
}

void tst_TCPOutput::everyClientGetsExactBytes_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("one line") << QStringList{"Tavro Transaction Start\n"}
                              << QByteArray("Tavro Transaction Start\n");
    QTest::newRow("several texts in order")
        << QStringList{"Coffee x 2\t\t\t\t$10\n", "\nTotal:\t\t$10\nPaid:\t\t$10\n", "=== CANCEL ===\n"}
        << QByteArray("Coffee x 2\t\t\t\t$10\n\nTotal:\t\t$10\nPaid:\t\t$10\n=== CANCEL ===\n");
    QTest::newRow("non-ASCII as UTF-8")
        << QStringList{QString::fromUtf8("Crème brûlée x 1\t\t\t\t$7\n"), QStringLiteral("\u8336\n")}
        << QByteArray("Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e x 1\t\t\t\t$7\n\xe8\x8c\xb6\n");
}

void tst_TCPOutput::everyClientGetsExactBytes()
{
    QFETCH(QStringList, texts);
    QFETCH(QByteArray, expected);

    StreamClient *a = Connect();
    StreamClient *b = Connect();
    QVERIFY(a && b);
    // The bytes the till makes of each text.
    for (const QString &text : texts)
        out->Broadcast(StreamFanout::Encode(text, LineEnd::LF));
    QTRY_COMPARE(a->received, expected);
    QTRY_COMPARE(b->received, expected);
}

void tst_TCPOutput::lateClientGetsOnlyLaterText()
{
    StreamClient *early = Connect();
    QVERIFY(early);
    out->Broadcast("Tavro Transaction Start\n");
    QTRY_COMPARE(early->received, QByteArray("Tavro Transaction Start\n"));

    StreamClient *late = Connect();
    QVERIFY(late);
    out->Broadcast("Tea x 3\t\t\t\t$15\n");
    QTRY_COMPARE(early->received, QByteArray("Tavro Transaction Start\nTea x 3\t\t\t\t$15\n"));
    QTRY_COMPARE(late->received, QByteArray("Tea x 3\t\t\t\t$15\n"));
}

void tst_TCPOutput::disconnectedClientIsDropped()
{
    StreamClient *a = Connect();
    StreamClient *gone = Connect();
    StreamClient *c = Connect();
    QVERIFY(a && gone && c);
    QSignalSpy left(out.get(), &TCPOutput::ClientDisconnected);
    out->Broadcast("one\n");
    QTRY_COMPARE(gone->received, QByteArray("one\n"));

    // An end of stream from a client only says that it sends no more; the
    // client is dropped once a write to it fails.
    const quint16 gonePort = gone->socket.localPort();
    gone->socket.disconnectFromHost();
    QTRY_COMPARE(gone->socket.state(), QAbstractSocket::UnconnectedState);
    out->Broadcast("two\n");
    out->Broadcast("three\n");
    QTRY_COMPARE(out->ClientCount(), 2);
    QCOMPARE(left.size(), 1);
    QCOMPARE(left[0][0].toString(), QStringLiteral("127.0.0.1:%1").arg(gonePort));
    QVERIFY2(QStringList({"closed by client", "reset"}).contains(left[0][1].toString()),
             qPrintable(left[0][1].toString()));

    out->Broadcast("four\n");
    QTRY_COMPARE(a->received, QByteArray("one\ntwo\nthree\nfour\n"));
    QTRY_COMPARE(c->received, QByteArray("one\ntwo\nthree\nfour\n"));
    QCOMPARE(gone->received, QByteArray("one\n"));
}

void tst_TCPOutput::clientThatStopsSendingKeepsReceiving_data()
{
    QTest::addColumn<QByteArray>("sent");
    // As shutdown(SHUT_WR), "nc -N" and "socat" with nothing on standard
    // input do.
    QTest::newRow("says nothing, then ends its side") << QByteArray();
    QTest::newRow("sends a little, then ends its side") << QByteArray("hello\n");
}

void tst_TCPOutput::clientThatStopsSendingKeepsReceiving()
{
    QFETCH(QByteArray, sent);
    RawSockets sockets;
    sockets.fds.push_back(RawConnect(out->ServerPort()));
    QVERIFY(sockets.fds[0] >= 0);
    QTRY_COMPARE(out->ClientCount(), 1);
    QCOMPARE(::send(sockets.fds[0], sent.constData(), size_t(sent.size()), 0), ssize_t(sent.size()));
    ::shutdown(sockets.fds[0], SHUT_WR);
    QTest::qWait(200);
    QCOMPARE(out->ClientCount(), 1);

    out->Broadcast("Tavro Transaction Start\n");
    out->Broadcast("Tea x 3\t\t\t\t$15\n");
    RawReader reader(sockets.fds[0]);
    QTRY_COMPARE((reader.Pump(), reader.received), QByteArray("Tavro Transaction Start\nTea x 3\t\t\t\t$15\n"));
    QVERIFY(reader.end == StreamEnd::Open);
    QCOMPARE(out->ClientCount(), 1);

    // Its end of stream comes when the till's does.
    out->Finish(1500);
    QTRY_VERIFY(reader.Pump());
    QVERIFY(reader.end == StreamEnd::Clean);
}

void tst_TCPOutput::textWithoutClientsIsDropped()
{
    TCPOutput idle(nullptr, 0); // never listens
    idle.Broadcast("nobody\n");

    out->Broadcast("before anyone\n");
    StreamClient *client = Connect();
    QVERIFY(client);
    out->Broadcast("later\n");
    QTRY_COMPARE(client->received, QByteArray("later\n"));
}

void tst_TCPOutput::clientInputIsDiscarded()
{
    StreamClient *chatty = Connect();
    StreamClient *quiet = Connect();
    QVERIFY(chatty && quiet);

    // Far more than the kernel's socket buffers hold. The server reads only
    // a small allowance a second and throws it away, so most of it stays
    // with the client, held back by flow control.
    const qint64 size = 32 * 1024 * 1024;
    chatty->socket.write(QByteArray(size, 'g'));
    QTest::qWait(1500);
    QVERIFY2(chatty->socket.bytesToWrite() > size / 2, QByteArray::number(chatty->socket.bytesToWrite()));

    QCOMPARE(chatty->socket.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(out->ClientCount(), 2);
    out->Broadcast("still here\n");
    QTRY_COMPARE(chatty->received, QByteArray("still here\n"));
    QTRY_COMPARE(quiet->received, QByteArray("still here\n"));
}

void tst_TCPOutput::slowClientIsDroppedAtItsLimit_data()
{
    QTest::addColumn<qint64>("hard");
    QTest::addColumn<qint64>("soft");
    QTest::addColumn<int>("softMsecs");
    QTest::addColumn<bool>("catchesUp");
    QTest::addColumn<bool>("dropped");

    const auto defaults = ClientQueue::DefaultLimits;
    QTest::newRow("never reads: past the hard limit")
        << defaults.hardBytes << defaults.softBytes << defaults.softMsecs << false << true;
    QTest::newRow("never reads: above the soft limit for its time")
        << qint64(64 * 1024 * 1024) << qint64(64 * 1024) << 300 << false << true;
    QTest::newRow("above the soft limit for a moment, then catches up")
        << qint64(64 * 1024 * 1024) << qint64(64 * 1024) << 300 << true << false;
}

void tst_TCPOutput::slowClientIsDroppedAtItsLimit()
{
    QFETCH(qint64, hard);
    QFETCH(qint64, soft);
    QFETCH(int, softMsecs);
    QFETCH(bool, catchesUp);
    QFETCH(bool, dropped);

    out->SetQueueLimits({hard, soft, softMsecs});
    RawSockets sockets;
    // Which client's queue in the till fills first must not depend on the
    // kernel or on timing: the reader reads on a thread of its own, with the
    // largest receive buffer the kernel grants, and the loop below never lets
    // it fall behind by more than a fraction of the soft limit; the slow
    // client has the smallest buffer and never reads.
    sockets.fds.push_back(RawConnect(out->ServerPort(), 4 * 1024 * 1024));
    sockets.fds.push_back(RawConnect(out->ServerPort(), 4096));
    QVERIFY(sockets.fds[0] >= 0 && sockets.fds[1] >= 0);
    QTRY_COMPARE(out->ClientCount(), 2);
    QVERIFY2(SocketOption(sockets.fds[0], SOL_SOCKET, SO_RCVBUF) > 4 * SocketOption(sockets.fds[1], SOL_SOCKET, SO_RCVBUF),
             "the reader's receive buffer is not larger than the slow client's");
    BackgroundReader reader(sockets.fds[0]);
    const quint16 slowPort = LocalPort(sockets.fds[1]);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(slowPort);
    QSignalSpy left(out.get(), &TCPOutput::ClientDisconnected);
    StderrCapture capture;

    // Lines until the till holds more than the soft limit for the client,
    // then on to the hard limit if that is what this row is about.
    QByteArray expected;
    int next = 0;
    constexpr qint64 ReaderLag = 16 * 1024;
    bool readerKeptUp = true;
    const auto sendLine = [&] {
        // Waiting runs the event loop, which hands the reader what the till
        // queued for it.
        QDeadlineTimer deadline(20000);
        while (expected.size() - reader.Received() > ReaderLag && !deadline.hasExpired())
            QTest::qWait(1);
        readerKeptUp = expected.size() - reader.Received() <= ReaderLag;
        const QByteArray line = "line " + QByteArray::number(next++) + "\n";
        out->Broadcast(line);
        expected += line;
    };
    const qint64 target = hard <= soft * 4 ? hard : soft;
    while (readerKeptUp && left.isEmpty() && out->QueuedBytes(slowPort) <= target && next < 10000000)
        sendLine();
    QVERIFY2(readerKeptUp, qPrintable(QStringLiteral("the reader had %1 of %2 bytes after 20 s")
                                          .arg(reader.Received())
                                          .arg(expected.size())));
    QVERIFY(next < 10000000);
    const QString firstDropped = left.isEmpty() ? QString() : left[0][0].toString();
    QVERIFY2(firstDropped.isEmpty() || firstDropped == address,
             qPrintable(QStringLiteral("dropped %1, not the slow client %2").arg(firstDropped, address)));
    QVERIFY(out->QueuedBytes(slowPort) <= hard || !left.isEmpty());
    RawReader slow(sockets.fds[1]);
    if (catchesUp)
        QTRY_VERIFY_WITH_TIMEOUT((slow.Pump(), out->QueuedBytes(slowPort) == 0), 20000);
    QTest::qWait(softMsecs + 100);
    sendLine();
    const QByteArray written = capture.Finish();

    QTRY_COMPARE_WITH_TIMEOUT(reader.Received(), qint64(expected.size()), 20000);
    QCOMPARE(out->ClientCount(), dropped ? 1 : 2);
    if (!dropped) {
        QCOMPARE(left.size(), 0);
        QCOMPARE(written, QByteArray());
        QTRY_COMPARE((slow.Pump(), slow.received), expected);
    } else {
        QCOMPARE(left.size(), 1);
        QCOMPARE(left[0][0].toString(), address);
        QCOMPARE(left[0][1].toString(), QStringLiteral("queue limit"));
        // One line, naming the client.
        QCOMPARE(written.count('\n'), 1);
        QVERIFY2(written.startsWith("tilvara: dropped client " + address.toUtf8() + ": "), written.constData());
        // What reached the slow client is a part of the stream, and it ends
        // in a reset, so that the client can tell.
        QTRY_VERIFY(slow.Pump());
        QVERIFY(slow.end == StreamEnd::Reset);
        QVERIFY(slow.received.size() < expected.size() && expected.startsWith(slow.received));
    }
    // The reader got every line, whole and in order, and an ordinary end.
    ::close(sockets.Take(1));
    out->Finish(1500);
    const RawReader &got = reader.Join();
    QVERIFY(got.received == expected);
    QVERIFY(got.end == StreamEnd::Clean);
}

void tst_TCPOutput::failedListenIsReported_data()
{
    QTest::addColumn<bool>("taken");
    QTest::newRow("port taken") << true;
    QTest::newRow("port free") << false;
}

void tst_TCPOutput::failedListenIsReported()
{
    QFETCH(bool, taken);

    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, 0));
    const quint16 port = holder.serverPort();
    QString reason;
    if (taken) {
        QTcpServer probe;
        QVERIFY(!probe.listen(QHostAddress::Any, port));
        reason = probe.errorString();
        QVERIFY(!reason.isEmpty());
    } else {
        holder.close();
    }

    TCPOutput second(nullptr, port);
    StderrCapture capture;
    const bool listening = second.Listen();
    const QByteArray written = capture.Finish();

    QCOMPARE(listening, !taken);
    if (taken) {
        QCOMPARE(written, QStringLiteral("tilvara: cannot listen on TCP port %1: %2\n")
                              .arg(QString::number(port), reason)
                              .toLocal8Bit());
        QCOMPARE(second.ServerPort(), quint16(0));
        second.Broadcast("nobody listens\n");
    } else {
        QCOMPARE(written, QByteArray());
        QCOMPARE(second.ServerPort(), port);
    }
}

QTEST_GUILESS_MAIN(tst_TCPOutput)
#include "tst_tcpoutput.moc"
