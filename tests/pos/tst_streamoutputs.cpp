#include "base/TillId.h"
#include "outputs/HeldWrites.h"
#include "outputs/OutboundTcp.h"
#include "outputs/StreamTarget.h"
#include "pos/POSController.h"
#include "pos/POSModel.h"
#include "pos/StreamFanout.h"
#include "pos/TCPOutput.h"

#include "tests/shared/DatagramReceiver.h"
#include "tests/shared/EngineTill.h"
#include "tests/shared/FileLines.h"
#include "tests/shared/FreePort.h"
#include "tests/shared/RawClient.h"
#include "tests/shared/RawReader.h"
#include "tests/shared/RawSockets.h"
#include "tests/shared/StderrCapture.h"
#include "tests/shared/StreamClient.h"
#include "tests/shared/StreamTexts.h"

#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <functional>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The sale cancelled after the worked example.
const QByteArray CancelledSale = StartLine + Line("Tea", 3, 15) + CancelLine;

QByteArray Joined(const QList<QByteArray> &writes)
{
    QByteArray all;
    for (const QByteArray &write : writes)
        all += write;
    return all;
}

QByteArray WithCrLf(QByteArray bytes)
{
    return bytes.replace("\n", "\r\n");
}

using Till = EngineTill;

// The settings of a till that listens on a free loopback port.
StreamSettings OnLoopback()
{
    StreamSettings settings;
    settings.listenAddress = QHostAddress(QHostAddress::LocalHost);
    settings.Port = 0;
    return settings;
}

// A receiver that listens, as a video recorder does, and keeps what the
// connection it accepted last has sent.
class Receiver : public QObject
{
public:
    Receiver()
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                ++accepted;
                received.clear();
                connection.reset(socket);
                connect(socket, &QIODevice::readyRead, this, [this, socket] { received += socket->readAll(); });
            }
        });
    }
    bool Listen(quint16 port = 0) { return server.listen(QHostAddress::LocalHost, port); }
    void Stop()
    {
        server.close();
        connection.reset();
    }
    StreamEndpoint Endpoint() const { return {QStringLiteral("127.0.0.1"), server.serverPort()}; }

    QTcpServer server;
    std::unique_ptr<QTcpSocket> connection;
    QByteArray received;
    int accepted = 0;
};

// A till that streams to the receiver, holding at most hold writes for it,
// and logs in the folder.
StreamSettings ToReceiverWithLog(const StreamEndpoint &receiver, int hold, const QTemporaryDir &folder)
{
    StreamSettings settings = OnLoopback();
    settings.connectTargets = {receiver};
    settings.ConnectHold = hold;
    settings.strLogFile = folder.filePath(QStringLiteral("till.jsonl"));
    return settings;
}

bool AllUp(const Till &till)
{
    for (StreamTarget *target : till.Targets())
        if (!target->IsUp())
            return false;
    return true;
}

// A pseudo-terminal pair: the till writes on one end, the test reads the other.
class PtyPair
{
public:
    explicit PtyPair(const QString &folder)
        : tillEnd(folder + QStringLiteral("/till"))
        , readerEnd(folder + QStringLiteral("/reader"))
    {
    }
    ~PtyPair() { Stop(); }

    bool Start()
    {
        const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
        if (socat.isEmpty())
            return false;
        process.start(socat, {QStringLiteral("pty,raw,echo=0,link=") + tillEnd,
                              QStringLiteral("pty,raw,echo=0,link=") + readerEnd});
        QDeadlineTimer deadline(5000);
        while (!(QFile::exists(tillEnd) && QFile::exists(readerEnd)) && !deadline.hasExpired())
            QTest::qWait(20);
        return QFile::exists(tillEnd) && QFile::exists(readerEnd);
    }
    void Stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        process.waitForFinished(5000);
    }

    const QString tillEnd;
    const QString readerEnd;
    QProcess process;
};

// Reads a non-blocking descriptor until enough has come, for at most 30 s,
// while the till's event loop runs between reads.
QByteArray ReadWhileTillRuns(int fd, const std::function<bool(const QByteArray &)> &enough)
{
    QByteArray got;
    QDeadlineTimer deadline(30000);
    while (!enough(got) && !deadline.hasExpired()) {
        char chunk[65536];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0)
            got.append(chunk, int(n));
        else
            QTest::qWait(5);
    }
    return got;
}

} // namespace

// The outputs beside the server: a receiver that listens, UDP, a serial line,
// CR LF and the log, each fed by the controller as the window feeds it.
class tst_StreamOutputs : public QObject
{
    Q_OBJECT
private slots:
    void outboundReceiverGetsStreamAndReconnects_data();
    void outboundReceiverGetsStreamAndReconnects();
    void outboundHoldIsBounded_data();
    void outboundHoldIsBounded();
    void heldWritesOutliveAConnectionThatFails();
    void shutdownDeliversToReceiver();
    void lanesEndTogether();
    void datagramPerWrite_data();
    void datagramPerWrite();
    void serialLineOpenedWhenThere();
    void serialLineQueuesWhatItCannotTakeYet_data();
    void serialLineQueuesWhatItCannotTakeYet();
    void lineEndOnEveryOutput_data();
    void lineEndOnEveryOutput();
    void logRecordsWhatLeft();
    void logOpensWithoutWaiting_data();
    void logOpensWithoutWaiting();
};

void tst_StreamOutputs::outboundReceiverGetsStreamAndReconnects_data()
{
    QTest::addColumn<int>("hold");
    QTest::addColumn<QByteArray>("afterRestart");
    QTest::newRow("held") << HeldWrites::MaxWrites << CancelledSale + StartLine + Line("Coke", 1, 3);
    QTest::newRow("live only") << 0 << StartLine + Line("Coke", 1, 3);
}

// The receiver gets what a client gets; after it restarts it gets what was
// held while it was away, then the sale rung up once the till has
// reconnected; a receiver that wants only what is live gets only that.
void tst_StreamOutputs::outboundReceiverGetsStreamAndReconnects()
{
    QFETCH(int, hold);
    QFETCH(QByteArray, afterRestart);
    StderrCapture stderrLines;
    QTemporaryDir folder;
    Receiver receiver;
    const quint16 port = ReclaimablePort();
    QVERIFY(receiver.Listen(port));
    const StreamSettings settings = ToReceiverWithLog(receiver.Endpoint(), hold, folder);
    Till till(settings);
    StreamTarget *target = till.Targets().first();
    QSignalSpy held(target, &StreamTarget::Held);
    StreamClient client(till.Port());
    QTRY_VERIFY(target->IsUp());
    QTRY_COMPARE(till.controller->Output()->ClientCount(), 1);

    till.WorkedExample();
    QTRY_COMPARE(receiver.received.size(), 172);
    QCOMPARE(receiver.received, Joined(WorkedExampleWrites()));
    QTRY_COMPARE(client.received, receiver.received);

    receiver.Stop();
    QTRY_VERIFY(!target->IsUp());
    till.CancelledSale(); // while the receiver is away
    // Long enough for several tries in vain, which say so once.
    QTest::qWait(1500);
    QVERIFY(!target->IsUp());
    QVERIFY(receiver.Listen(port));
    QTRY_VERIFY_WITH_TIMEOUT(target->IsUp(), 10000);
    QTRY_COMPARE(receiver.accepted, 2);
    till.controller->RingUp(1, QStringLiteral("Coke"), 3);
    QTRY_COMPARE(receiver.received, afterRestart);

    const QString name = QStringLiteral("tilvara: --connect 127.0.0.1:%1: ").arg(port);
    QCOMPARE(stderrLines.Lines(), QStringList({name + "connected", name + "connection lost: closed by the receiver",
                                               name + "cannot connect: Connection refused", name + "connected"}));
    // The outage's one record: the cancelled sale's three writes held, none dropped.
    QCOMPARE(held.size(), hold > 0 ? 1 : 0);
    const QByteArray record = "\"event\":\"held\",\"target\":\"--connect 127.0.0.1:" + QByteArray::number(port)
        + "\",\"messages\":3,\"bytes\":" + QByteArray::number(CancelledSale.size())
        + ",\"dropped\":0,\"dropped_bytes\":0}";
    // The log is written on a thread of its own: its last write is the Coke's.
    QTRY_VERIFY(FileText(settings.strLogFile).contains("Coke"));
    QCOMPARE(FileText(settings.strLogFile).contains(record), hold > 0);
}

void tst_StreamOutputs::outboundHoldIsBounded_data()
{
    QTest::addColumn<int>("hold");
    QTest::addColumn<int>("writeSize");
    QTest::addColumn<int>("writes");
    QTest::addColumn<int>("kept");
    QTest::newRow("by writes") << 4 << 20 << 6 << 4;
    QTest::newRow("by bytes") << HeldWrites::MaxWrites << 400 * 1024 << 3 << 2;
    QTest::newRow("the whole of the bound") << HeldWrites::MaxWrites << 100 << HeldWrites::MaxWrites + 1
                                            << HeldWrites::MaxWrites;
}

// A receiver that is not there yet gets the first writes that fit, in order;
// the rest are dropped, said once at the first drop and counted once it is
// back, on stderr and in the log.
void tst_StreamOutputs::outboundHoldIsBounded()
{
    QFETCH(int, hold);
    QFETCH(int, writeSize);
    QFETCH(int, writes);
    QFETCH(int, kept);
    StderrCapture stderrLines;
    QTemporaryDir folder;
    Receiver receiver;
    const quint16 port = ReclaimablePort();
    QVERIFY(receiver.Listen(port));
    const StreamSettings settings = ToReceiverWithLog(receiver.Endpoint(), hold, folder);
    receiver.Stop();
    Till till(settings);
    StreamTarget *target = till.Targets().first();
    QSignalSpy held(target, &StreamTarget::Held);

    QByteArray expected;
    for (int i = 0; i < writes; ++i) {
        // Each write its own, so that a write out of order or twice shows.
        QByteArray data = QByteArray::number(i).rightJustified(8, '0') + '\n';
        data = data.repeated(writeSize / data.size() + 1).left(writeSize);
        QVERIFY(!target->Write(data));
        if (i < kept)
            expected += data;
    }
    const QString name = QStringLiteral("tilvara: --connect 127.0.0.1:%1: ").arg(port);
    const QString dropping =
        name + QStringLiteral("%1 writes or %2 bytes wait for the receiver; dropping what follows").arg(hold).arg(HeldWrites::MaxBytes);
    QCOMPARE(stderrLines.Lines().count(dropping), 1);

    QVERIFY(receiver.Listen(port));
    QTRY_VERIFY_WITH_TIMEOUT(target->IsUp(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(receiver.received.size(), expected.size(), 10000);
    QCOMPARE(receiver.received, expected);
    QCOMPARE(held.size(), 1);
    const qint64 droppedBytes = qint64(writes - kept) * writeSize;
    QCOMPARE(held.first().mid(1), QVariantList({qint64(kept), qint64(expected.size()), qint64(writes - kept), droppedBytes}));
    QVERIFY2(stderrLines.Lines().contains(name + QStringLiteral("%1 writes (%2 bytes) were dropped while the receiver was away")
                                                     .arg(writes - kept)
                                                     .arg(droppedBytes)),
             qPrintable(stderrLines.Lines().join('\n')));
    const QByteArray record = ",\"messages\":" + QByteArray::number(kept) + ",\"bytes\":" + QByteArray::number(expected.size())
        + ",\"dropped\":" + QByteArray::number(writes - kept) + ",\"dropped_bytes\":" + QByteArray::number(droppedBytes) + "}";
    QTRY_VERIFY2(FileText(settings.strLogFile).contains(record), FileText(settings.strLogFile).right(2000).constData());
}

// A receiver that resets the connection just as the till has it, before the
// till has handed it what was held: the till says it could not connect, not
// that it did, and the next connection gets every held write, in order.
void tst_StreamOutputs::heldWritesOutliveAConnectionThatFails()
{
    StderrCapture stderrLines;
    QTemporaryDir folder;
    const quint16 port = ReclaimablePort();
    QTcpServer resetter;
    QVERIFY(resetter.listen(QHostAddress::LocalHost, port));
    Till till(ToReceiverWithLog({QStringLiteral("127.0.0.1"), port}, HeldWrites::MaxWrites, folder));
    StreamTarget *target = till.Targets().first();
    QByteArray expected;
    for (int i = 0; i < 100; ++i) {
        const QByteArray data = QByteArray::number(i).rightJustified(8, '0') + '\n';
        QVERIFY(!target->Write(data));
        expected += data;
    }
    Receiver receiver;
    // The connection's state says it is up just before the till is told so.
    auto *socket = target->findChild<QTcpSocket *>();
    QVERIFY(socket);
    QString strReset;
    connect(socket, &QAbstractSocket::stateChanged, this, [&](QAbstractSocket::SocketState state) {
        if (state != QAbstractSocket::ConnectedState || !strReset.isEmpty())
            return;
        if (!resetter.hasPendingConnections())
            resetter.waitForNewConnection(10000);
        std::unique_ptr<QTcpSocket> peer(resetter.nextPendingConnection());
        if (!peer) {
            strReset = QStringLiteral("the resetter accepted no connection");
            return;
        }
        const linger now{1, 0};
        ::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
        peer->abort();
        resetter.close();
        if (!receiver.Listen(port)) {
            strReset = QStringLiteral("the receiver cannot listen: ") + receiver.server.errorString();
            return;
        }
        // Only once the reset has reached the till's end does the till go on.
        pollfd end{int(socket->socketDescriptor()), POLLIN, 0};
        strReset = ::poll(&end, 1, 10000) == 1 && (end.revents & POLLERR) ? QStringLiteral("reset")
                                                                          : QStringLiteral("no reset came");
    });

    QTRY_VERIFY_WITH_TIMEOUT(!strReset.isEmpty(), 10000);
    QCOMPARE(strReset, QStringLiteral("reset"));
    QTRY_VERIFY_WITH_TIMEOUT(target->IsUp(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(receiver.received.size(), expected.size(), 10000);
    QCOMPARE(receiver.received, expected);
    QCOMPARE(receiver.accepted, 1);
    const QString name = QStringLiteral("tilvara: --connect 127.0.0.1:%1: ").arg(port);
    QCOMPARE(stderrLines.Lines(), QStringList({name + "cannot connect: closed by the receiver", name + "connected"}));
}

// The end of the till voids the open sale on the receiver too, and ends its
// connection once everything has left.
void tst_StreamOutputs::shutdownDeliversToReceiver()
{
    Receiver receiver;
    QVERIFY(receiver.Listen());
    StreamSettings settings = OnLoopback();
    settings.connectTargets = {receiver.Endpoint()};
    Till till(settings);
    QTRY_VERIFY(AllUp(till));
    QTRY_COMPARE(receiver.accepted, 1);
    bool ended = false;
    connect(receiver.connection.get(), &QTcpSocket::disconnected, this, [&] { ended = true; });

    till.controller->RingUp(3, QStringLiteral("Tea"), 5);
    till.controller->Shutdown(2000);
    QTRY_VERIFY(ended);
    QCOMPARE(receiver.received + receiver.connection->readAll(), CancelledSale);
    QCOMPARE(receiver.connection->error(), QAbstractSocket::RemoteHostClosedError);
}

// A store's lanes end together: a lane whose client still has bytes in the
// till when the end begins gets them all and an ordinary end of stream,
// though another lane's client, which never reads, holds the wait to its
// bound and is then reset.
void tst_StreamOutputs::lanesEndTogether()
{
    Till silentLane(OnLoopback());
    Till readLane(OnLoopback());
    // Small receive windows: most of what follows waits on the till's side.
    RawSockets sockets;
    sockets.fds = {RawConnect(silentLane.Port(), 4096), RawConnect(readLane.Port(), 4096)};
    QVERIFY(sockets.fds[0] >= 0 && sockets.fds[1] >= 0);
    QTRY_COMPARE(silentLane.controller->Output()->ClientCount(), 1);
    QTRY_COMPARE(readLane.controller->Output()->ClientCount(), 1);
    QByteArray sent;
    for (int i = 0; i < 200; ++i) {
        const QString line = QStringLiteral("line %1 ").arg(i) + QString(1000, QLatin1Char('x')) + QLatin1Char('\n');
        silentLane.controller->Stream()->Send(line);
        readLane.controller->Stream()->Send(line);
        sent += line.toUtf8();
    }
    QVERIFY2(readLane.controller->Output()->QueuedBytes(LocalPort(sockets.fds[1])) > 0,
             "the kernel took the whole stream: nothing waits in the till");

    const QByteArray failure = ReadThroughEnd(sockets.fds[1], sockets.fds[0], sent, [&] {
        POSController::Shutdown({silentLane.controller, readLane.controller}, 1000);
    });
    QVERIFY2(failure.isEmpty(), failure.constData());
}

void tst_StreamOutputs::datagramPerWrite_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("address") << QStringLiteral("127.0.0.1");
    QTest::newRow("host name, looked up") << QStringLiteral("localhost");
}

void tst_StreamOutputs::datagramPerWrite()
{
    QFETCH(QString, host);
    // A machine without a hosts file may not know the name; the till is not
    // at fault then, and a name service must not be asked on its behalf.
    if (!QHostInfo::fromName(host).addresses().contains(QHostAddress(QHostAddress::LocalHost)))
        QSKIP("this machine does not resolve the name to 127.0.0.1");
    DatagramReceiver receiver;
    DatagramReceiver nobody; // bound, then closed: sends there fail or vanish
    const StreamEndpoint gone = nobody.Endpoint();
    nobody.socket.close();
    StreamSettings settings = OnLoopback();
    settings.udpTargets = {gone, receiver.Endpoint(host)};
    Till till(settings);
    StreamClient client(till.Port());
    QTRY_VERIFY(AllUp(till));
    QTRY_COMPARE(till.controller->Output()->ClientCount(), 1);

    till.WorkedExample();
    QTRY_COMPARE(receiver.datagrams.size(), 6);
    QCOMPARE(receiver.datagrams, WorkedExampleWrites());
    QTRY_COMPARE(client.received, Joined(WorkedExampleWrites()));
    till.CancelledSale();
    QTRY_COMPARE(receiver.datagrams.size(), 9);
}

// A device that is not there yet, or goes away, is tried again until it is
// there; then the line carries the stream.
void tst_StreamOutputs::serialLineOpenedWhenThere()
{
    QTemporaryDir folder;
    PtyPair pty(folder.path());
    StderrCapture stderrLines;
    StreamSettings settings = OnLoopback();
    settings.serialLines = {{pty.tillEnd, 19200}};
    Till till(settings);
    StreamTarget *target = till.Targets().first();
    QVERIFY(!target->IsUp());
    till.CancelledSale(); // reaches no line, and the till goes on

    QVERIFY2(pty.Start(), "needs socat (Debian package socat)");
    QTRY_VERIFY_WITH_TIMEOUT(target->IsUp(), 5000);
    QSerialPort reader(pty.readerEnd);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    QByteArray received;
    connect(&reader, &QIODevice::readyRead, &reader, [&] { received += reader.readAll(); });
    till.WorkedExample();
    QTRY_COMPARE(received, Joined(WorkedExampleWrites()));

    // The line goes away, and comes back.
    reader.close();
    pty.Stop();
    till.CancelledSale();
    QTRY_VERIFY(!target->IsUp());
    QVERIFY(pty.Start());
    QTRY_VERIFY_WITH_TIMEOUT(target->IsUp(), 5000);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    received.clear();
    till.CancelledSale();
    QTRY_COMPARE(received, CancelledSale);

    const QString name = QStringLiteral("tilvara: --serial %1: ").arg(pty.tillEnd);
    const QStringList lines = stderrLines.Lines();
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], name + "cannot open: No such file or directory");
    QCOMPARE(lines[1], name + "open at 19200 baud");
    // Its real reason, whether a write or a read meets the loss first.
    QCOMPARE(lines[2], name + "lost: hung up, and the device is gone");
    QCOMPARE(lines[3], name + "open at 19200 baud");
}

void tst_StreamOutputs::serialLineQueuesWhatItCannotTakeYet_data()
{
    QTest::addColumn<int>("writes"); // of 1000 bytes each
    QTest::addColumn<int>("spreadMs");
    QTest::newRow("a large stream, read late: it waits, and all of it arrives") << 300 << 0;
    QTest::newRow("past the bound, for seconds: writes lost, said once") << 2500 << 2500;
}

// The reader takes nothing while the stream is written: what the line
// cannot take yet waits up to the bound, and then leaves in order. Past the
// bound whole writes are lost, which is said once, not at every retry of the
// line, and once more when the line keeps up again.
void tst_StreamOutputs::serialLineQueuesWhatItCannotTakeYet()
{
    QFETCH(int, writes);
    QFETCH(int, spreadMs);
    QTemporaryDir folder;
    PtyPair pty(folder.path());
    QVERIFY2(pty.Start(), "needs socat (Debian package socat)");
    StderrCapture stderrLines;
    StreamSettings settings = OnLoopback();
    settings.serialLines = {{pty.tillEnd, 9600}};
    Till till(settings);
    StreamTarget *target = till.Targets().first();
    QTRY_VERIFY(target->IsUp());
    // Read only at the end, and not through an event loop.
    const int reader = ::open(QFile::encodeName(pty.readerEnd).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);

    QByteArray accepted;
    int lost = 0;
    const int batches = std::max(1, spreadMs / 50);
    for (int n = 0; n < writes; ++n) {
        QByteArray data = "write " + QByteArray::number(n) + ' ';
        data += QByteArray(999 - data.size(), 'x') + '\n';
        if (target->Write(data))
            accepted += data;
        else
            ++lost;
        if (n % (writes / batches) == 0)
            QTest::qWait(spreadMs / batches);
    }
    QVERIFY(target->IsUp());
    QCOMPARE(lost > 0, spreadMs > 0);

    const QByteArray received =
        ReadWhileTillRuns(reader, [&accepted](const QByteArray &got) { return got.size() >= accepted.size(); });
    QVERIFY2(received.size() == accepted.size(),
             qPrintable(QStringLiteral("waited for %1 bytes on the line, got %2").arg(accepted.size()).arg(received.size())));
    QVERIFY(received == accepted);
    QVERIFY(target->Write("after\n"));
    ::close(reader);

    const QString name = QStringLiteral("tilvara: --serial %1: ").arg(pty.tillEnd);
    QStringList expected = {name + "open at 9600 baud"};
    if (lost > 0)
        expected << name + "the line does not keep up; writes are left out until it does"
                 << name + QStringLiteral("the line keeps up again; %1 writes lost").arg(lost);
    QCOMPARE(stderrLines.Lines(), expected);
}

void tst_StreamOutputs::lineEndOnEveryOutput_data()
{
    QTest::addColumn<int>("lineEnd");
    QTest::addColumn<int>("size");
    QTest::newRow("LF") << int(LineEnd::LF) << 172;
    QTest::newRow("CR LF") << int(LineEnd::CRLF) << 183;
}

// The client, the receiver that listens and the UDP receiver all get the
// same bytes, with the line ends converted once for all of them.
void tst_StreamOutputs::lineEndOnEveryOutput()
{
    QFETCH(int, lineEnd);
    QFETCH(int, size);
    Receiver receiver;
    QVERIFY(receiver.Listen());
    DatagramReceiver datagrams;
    StreamSettings settings = OnLoopback();
    settings.lineEnd = LineEnd(lineEnd);
    settings.connectTargets = {receiver.Endpoint()};
    settings.udpTargets = {datagrams.Endpoint()};
    Till till(settings);
    StreamClient client(till.Port());
    QTRY_VERIFY(AllUp(till));
    QTRY_COMPARE(till.controller->Output()->ClientCount(), 1);

    till.WorkedExample();
    QList<QByteArray> writes = WorkedExampleWrites();
    if (LineEnd(lineEnd) == LineEnd::CRLF) {
        for (QByteArray &write : writes)
            write = WithCrLf(write);
    }
    QTRY_COMPARE(client.received.size(), size);
    QCOMPARE(client.received, Joined(writes));
    QTRY_COMPARE(receiver.received, client.received);
    QTRY_COMPARE(datagrams.datagrams, writes);
}

// One record per write, whose bytes are what the client read, with the
// client's coming and going around them.
void tst_StreamOutputs::logRecordsWhatLeft()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("stream.jsonl"));
    DatagramReceiver datagrams;
    StreamSettings settings = OnLoopback();
    settings.udpTargets = {datagrams.Endpoint()};
    settings.strLogFile = path;
    Till till(settings);
    auto client = std::make_unique<StreamClient>(till.Port());
    QTRY_VERIFY(AllUp(till));
    QTRY_COMPARE(till.controller->Output()->ClientCount(), 1);
    const QString clientAddress = QStringLiteral("127.0.0.1:%1").arg(client->socket.localPort());
    till.WorkedExample();
    QTRY_COMPARE(client->received.size(), 172);
    const QByteArray read = client->received;
    // Gone with a reset: a client that only closes its end still gets the stream.
    const linger abrupt{1, 0};
    ::setsockopt(int(client->socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
    client.reset();
    QTRY_COMPARE(till.controller->Output()->ClientCount(), 0);
    till.CancelledSale();

    // The log is written on a thread of its own, soon after.
    const auto lines = [&path] {
        QFile file(path);
        QList<QByteArray> all = file.open(QIODevice::ReadOnly) ? file.readAll().split('\n') : QList<QByteArray>();
        all.removeAll(QByteArray());
        return all;
    };
    // The run's start, and one line the till said on standard error.
    QTRY_COMPARE(lines().size(), 1 + 1 + 1 + 6 + 1 + 3 + 1);
    QList<QJsonObject> records;
    QStringList diagnostics; // what the till said on standard error meanwhile
    for (const QByteArray &line : lines()) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), line.constData());
        QVERIFY(QDateTime::fromString(document.object().value("time").toString(), Qt::ISODateWithMs).isValid());
        if (document.object().value("event").toString() == QLatin1String("diagnostic"))
            diagnostics << document.object().value("line").toString();
        else
            records << document.object();
    }
    QCOMPARE(diagnostics, QStringList{QStringLiteral("tilvara: --udp 127.0.0.1:%1: sending").arg(datagrams.socket.localPort())});

    const auto event = [](const QJsonObject &record) { return record.value("event").toString(); };
    // First the id that this run's events carry.
    QCOMPARE(event(records.value(0)), "start");
    QCOMPARE(records.takeFirst().value("till").toString().toLatin1(), TillId());
    QCOMPARE(records.size(), 1 + 1 + 6 + 1 + 3); // target up, client, sale, client gone, sale
    QCOMPARE(event(records[0]), "connect");
    QCOMPARE(records[0].value("target").toString(), QStringLiteral("--udp 127.0.0.1:%1").arg(datagrams.socket.localPort()));
    QCOMPARE(event(records[1]), "connect");
    QCOMPARE(records[1].value("client").toString(), clientAddress);
    QByteArray logged;
    for (int i = 2; i < 8; ++i) {
        QCOMPARE(event(records[i]), "write");
        QCOMPARE(records[i].value("clients").toInt(), 1);
        QCOMPARE(records[i].value("targets").toInt(), 1);
        QCOMPARE(records[i].value("bytes").toString().toUtf8(), WorkedExampleWrites()[i - 2]);
        logged += records[i].value("bytes").toString().toUtf8();
    }
    QCOMPARE(logged, read);
    QCOMPARE(event(records[8]), "disconnect");
    QCOMPARE(records[8].value("client").toString(), clientAddress);
    QCOMPARE(records[8].value("reason").toString(), "reset");
    for (int i = 9; i < 12; ++i) {
        QCOMPARE(event(records[i]), "write");
        QCOMPARE(records[i].value("clients").toInt(), 0);
    }
}

void tst_StreamOutputs::logOpensWithoutWaiting_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a FIFO that no one reads yet") << "fifo";
    QTest::newRow("a symbolic link") << "link";
}

// The log's file is opened as the till starts, and neither a FIFO without a
// reader nor a refused file holds up the stream. A FIFO's records wait for
// its reader, who then gets them all; a symbolic link is said and not used.
void tst_StreamOutputs::logOpensWithoutWaiting()
{
    QFETCH(QString, kind);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("log"));
    const QString elsewhere = folder.filePath(QStringLiteral("elsewhere"));
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QFile::link(elsewhere, path));
    StderrCapture stderrLines;
    StreamSettings settings = OnLoopback();
    settings.strLogFile = path;
    Till till(settings);
    StreamClient client(till.Port());
    QTRY_COMPARE(till.controller->Output()->ClientCount(), 1);
    till.WorkedExample();
    QTRY_COMPARE(client.received, Joined(WorkedExampleWrites()));

    if (kind == QLatin1String("link")) {
        QCOMPARE(stderrLines.Lines(), QStringList{QStringLiteral("tilvara: --log: '%1' is a symbolic link, which the till "
                                                                 "does not follow; give the file itself")
                                                      .arg(path)});
        QVERIFY(!QFile::exists(elsewhere));
        return;
    }
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    // The run's start, the client's connect record, the six writes, and the
    // line on standard error that the FIFO has a reader now.
    const QByteArray records = ReadWhileTillRuns(reader, [](const QByteArray &got) { return got.count('\n') >= 9; });
    ::close(reader);
    QVERIFY2(records.count('\n') == 9, qPrintable(QStringLiteral("waited for 9 records, got: ") + records));
    QVERIFY(records.startsWith("{\"time\":"));
    QCOMPARE(records.count("\"event\":\"start\""), 1);
    QVERIFY(records.contains("\"event\":\"connect\",\"client\":"));
    QCOMPARE(records.count("\"event\":\"write\""), 6);
    QCOMPARE(records.count("\"event\":\"diagnostic\""), 1);
    QCOMPARE(stderrLines.Lines(),
             QStringList({QStringLiteral("tilvara: --log: '%1' is a FIFO that no one reads yet; its records wait for a "
                                         "reader")
                              .arg(path),
                          QStringLiteral("tilvara: --log: '%1' has a reader now").arg(path)}));
}

QTEST_GUILESS_MAIN(tst_StreamOutputs)
#include "tst_streamoutputs.moc"
