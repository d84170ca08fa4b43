#include "faults/FaultPlan.h"
#include "faults/FaultStream.h"
#include "outputs/StreamLog.h"
#include "outputs/StreamSettings.h"
#include "outputs/StreamTarget.h"
#include "pos/POSController.h"
#include "pos/StreamFanout.h"
#include "pos/TCPOutput.h"

#include "tests/shared/DatagramReceiver.h"
#include "tests/shared/EngineTill.h"
#include "tests/shared/FileLines.h"
#include "tests/shared/FreePort.h"
#include "tests/shared/RawClient.h"
#include "tests/shared/RawReader.h"
#include "tests/shared/RawSockets.h"
#include "tests/shared/StreamClient.h"
#include "tests/shared/StreamTexts.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

QByteArray Joined(const QList<QByteArray> &writes)
{
    QByteArray all;
    for (const QByteArray &write : writes)
        all += write;
    return all;
}

// What a client is to get of the writes, worked out by the engine alone, and
// the log's fields of each fault.
struct Expected {
    QByteArray bytes;
    QList<QByteArray> faults;
};

// A client of the server is gone after a reset; a target goes on being
// planned for, up or down, and its faults are all logged (blAll).
Expected Expect(const FaultSettings &settings, FaultOutput output, int Ordinal, const QString &strClient,
                const QList<QByteArray> &writes, bool blAll = false)
{
    Expected expected;
    FaultStream stream(settings, output, Ordinal, strClient);
    for (const QByteArray &write : writes) {
        const FaultPlan plan = stream.Plan(write);
        expected.bytes += plan.Bytes();
        for (const FaultRecord &record : plan.records)
            expected.faults << FaultRecordFields(record);
        if (plan.Resets() && !blAll)
            break;
    }
    return expected;
}

// A till on a free loopback port with the faults of the list, and its log.
struct FaultyTill {
    FaultyTill(const QString &strSpec, quint64 Seed, const std::function<void(StreamSettings &)> &more = {})
    {
        settings.listenAddress = QHostAddress(QHostAddress::LocalHost);
        settings.Port = 0;
        settings.strLogFile = folder.filePath(QStringLiteral("log.jsonl"));
        const QString reason = ParseFaultRules(strSpec, settings.faults.rules);
        if (!reason.isEmpty())
            qFatal("%s", qPrintable(reason));
        settings.faults.Seed = Seed;
        if (more)
            more(settings);
        till = std::make_unique<EngineTill>(settings);
    }

    // The log's records of an event, each without its time.
    QList<QByteArray> Logged(const QByteArray &event) const
    {
        bool whole = false;
        QList<QByteArray> found;
        for (const QByteArray &line : FileLines(settings.strLogFile, whole)) {
            const int fields = line.indexOf("\",\"event\":\"" + event + "\"");
            if (fields >= 0)
                found << line.mid(fields + 2, line.size() - fields - 3);
        }
        return found;
    }

    QTemporaryDir folder;
    StreamSettings settings;
    std::unique_ptr<EngineTill> till;
};

// The same with a clean port. Another program may take the free port first:
// then another one.
std::unique_ptr<FaultyTill> WithCleanPort(const QString &strSpec, quint64 Seed)
{
    std::unique_ptr<FaultyTill> faulty;
    for (int tries = 0; tries < 20 && !(faulty && faulty->till->controller->Stream()->CleanServer()->IsListening());
         ++tries)
        faulty = std::make_unique<FaultyTill>(strSpec, Seed,
                                              [](StreamSettings &settings) { settings.CleanPort = FreePort(); });
    return faulty;
}

// A client of the till, accepted before the sale starts, and its name in the log.
struct Client {
    explicit Client(const FaultyTill &faulty, quint16 Port = 0)
        : stream(Port != 0 ? Port : faulty.till->Port())
    {
        QVERIFY2(stream.socket.waitForConnected(5000), qPrintable(stream.socket.errorString()));
        strName = EndpointText(QStringLiteral("127.0.0.1"), stream.socket.localPort());
    }

    StreamClient stream;
    QString strName;
};

// A receiver of --connect that keeps what its one connection sent.
class Receiver : public QObject
{
public:
    Receiver()
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                connection.reset(socket);
                connect(socket, &QIODevice::readyRead, this, [this, socket] { received += socket->readAll(); });
            }
        });
        server.listen(QHostAddress::LocalHost, 0);
    }
    StreamEndpoint Endpoint() const { return {QStringLiteral("127.0.0.1"), server.serverPort()}; }

    QTcpServer server;
    std::unique_ptr<QTcpSocket> connection;
    QByteArray received;
};

} // namespace

class tst_FaultWire : public QObject
{
    Q_OBJECT
private slots:
    void eachKindReachesTheClientAsPlanned_data();
    void eachKindReachesTheClientAsPlanned();
    void cleanPortCarriesTheTrueStream();
    void endServesBothPortsTogether();
    void splitKeepsTheBytesAndTheMessagesWhole();
    void seedDecidesTheFaults();
    void targetsGetTheirOwnFaults();
    void targetResetReconnects();
    void connectResetIsAReset();
    void faultsSwitchedOffAndOn();
};

void tst_FaultWire::eachKindReachesTheClientAsPlanned_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<quint64>("seed");
    QTest::addColumn<QByteArray>("kind");

    QTest::newRow("split") << "split=1" << quint64(11) << QByteArray("split");
    QTest::newRow("delay") << "delay=0.5:80ms" << quint64(12) << QByteArray("delay");
    QTest::newRow("stall") << "stall=0.5:150ms" << quint64(13) << QByteArray("stall");
    QTest::newRow("reset") << "reset=0.3" << quint64(14) << QByteArray("reset");
    QTest::newRow("duplicate") << "duplicate=0.5" << quint64(15) << QByteArray("duplicate");
    QTest::newRow("drop") << "drop=0.5" << quint64(16) << QByteArray("drop");
    QTest::newRow("garble") << "garble=1" << quint64(17) << QByteArray("garble");
    QTest::newRow("line-end") << "line-end=0.5" << quint64(18) << QByteArray("line-end");
}

// Every kind, through the real server to a real client: the bytes are what
// the engine planned for those writes, and the log names every fault.
void tst_FaultWire::eachKindReachesTheClientAsPlanned()
{
    QFETCH(QString, list);
    QFETCH(quint64, seed);
    QFETCH(QByteArray, kind);

    FaultyTill faulty(list, seed);
    Client client(faulty);
    QTRY_COMPARE(faulty.till->controller->Output()->ClientCount(), 1);
    faulty.till->WorkedExample();

    const Expected expected = Expect(faulty.settings.faults, FaultOutput::Tcp, 0, client.strName, WorkedExampleWrites());
    // The seed of each row gives the row's fault at least once.
    QVERIFY2(!expected.faults.isEmpty(), "no fault planned: choose another seed for the row");
    for (const QByteArray &fault : expected.faults)
        QVERIFY2(fault.contains("\"kind\":\"" + kind + "\""), fault.constData());
    QTRY_COMPARE(client.stream.received, expected.bytes);
    QTRY_COMPARE(faulty.Logged("fault"), expected.faults);
    if (kind == "reset") {
        QTRY_COMPARE(client.stream.socket.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(client.stream.socket.error(), QAbstractSocket::RemoteHostClosedError);
        QTRY_VERIFY(faulty.Logged("disconnect").contains("\"event\":\"disconnect\",\"client\":\"" + client.strName.toUtf8()
                                                         + "\",\"reason\":\"reset on purpose (--faults)\""));
    } else {
        QCOMPARE(client.stream.socket.state(), QAbstractSocket::ConnectedState);
    }
    // The log's writes keep the true stream.
    QList<QByteArray> writes;
    for (const QByteArray &write : WorkedExampleWrites())
        writes << "\"event\":\"write\",\"bytes\":" + StreamLog::JsonString(write) + ",";
    QTRY_COMPARE(faulty.Logged("write").size(), writes.size());
    for (int i = 0; i < writes.size(); ++i)
        QVERIFY2(faulty.Logged("write")[i].startsWith(writes[i]), faulty.Logged("write")[i].constData());
}

// The clean port's clients get the worked example's 172 bytes, the faulty
// port's clients do not.
void tst_FaultWire::cleanPortCarriesTheTrueStream()
{
    const std::unique_ptr<FaultyTill> faulty = WithCleanPort(QStringLiteral("drop=0.5,garble=0.5"), 3);
    TCPOutput *cleanServer = faulty->till->controller->Stream()->CleanServer();
    QVERIFY2(cleanServer->IsListening(), "no free loopback port for the clean server in 20 tries");

    Client client(*faulty);
    Client clean(*faulty, faulty->settings.CleanPort);
    QTRY_COMPARE(faulty->till->controller->Output()->ClientCount(), 1);
    QTRY_COMPARE(cleanServer->ClientCount(), 1);
    faulty->till->WorkedExample();

    QTRY_COMPARE(clean.stream.received.size(), 172);
    QCOMPARE(clean.stream.received, Joined(WorkedExampleWrites()));
    const Expected expected =
        Expect(faulty->settings.faults, FaultOutput::Tcp, 0, client.strName, WorkedExampleWrites());
    QTRY_COMPARE(client.stream.received, expected.bytes);
    QVERIFY(client.stream.received != clean.stream.received);
    // Only the faulty port's client is named by a fault.
    QTRY_COMPARE(faulty->Logged("fault").size(), expected.faults.size());
    for (const QByteArray &fault : faulty->Logged("fault"))
        QVERIFY2(fault.contains(client.strName.toUtf8()), fault.constData());
}

// The end serves the clean port's clients while it waits for the faulty
// port's: one that still has bytes in the till when the end begins gets them
// all and an ordinary end of stream, though the faulty port's client, which
// never reads, holds the wait to its bound and is then reset.
void tst_FaultWire::endServesBothPortsTogether()
{
    const std::unique_ptr<FaultyTill> faulty = WithCleanPort(QStringLiteral("stall=1:3600s"), 3);
    StreamFanout &stream = *faulty->till->controller->Stream();
    QVERIFY2(stream.CleanServer()->IsListening(), "no free loopback port for the clean server in 20 tries");

    // Small receive windows: most of what follows waits on the till's side.
    RawSockets sockets;
    sockets.fds = {RawConnect(faulty->till->Port(), 4096), RawConnect(faulty->settings.CleanPort, 4096)};
    QVERIFY(sockets.fds[0] >= 0 && sockets.fds[1] >= 0);
    QTRY_COMPARE(stream.Server()->ClientCount(), 1);
    QTRY_COMPARE(stream.CleanServer()->ClientCount(), 1);
    QByteArray sent;
    for (int i = 0; i < 200; ++i) {
        const QString line = QStringLiteral("line %1 ").arg(i) + QString(1000, QLatin1Char('x')) + QLatin1Char('\n');
        stream.Send(line);
        sent += line.toUtf8();
    }
    // Past what the kernel holds for it, some of the clean client's stream
    // is in the till's own queue when the end begins.
    QVERIFY2(stream.CleanServer()->QueuedBytes(LocalPort(sockets.fds[1])) > 0,
             "the kernel took the whole stream: nothing waits in the till");

    const QByteArray failure = ReadThroughEnd(sockets.fds[1], sockets.fds[0], sent, [&] { stream.Finish(1000); });
    QVERIFY2(failure.isEmpty(), failure.constData());
}

// Split alone: the client's bytes are the true stream, and every datagram
// is one whole write, since a network never cuts one.
void tst_FaultWire::splitKeepsTheBytesAndTheMessagesWhole()
{
    DatagramReceiver receiver;
    FaultyTill faulty(QStringLiteral("split=1"), 5,
                      [&](StreamSettings &settings) { settings.udpTargets = {receiver.Endpoint()}; });
    Client client(faulty);
    QTRY_COMPARE(faulty.till->controller->Output()->ClientCount(), 1);
    faulty.till->WorkedExample();

    QTRY_COMPARE(client.stream.received, Joined(WorkedExampleWrites()));
    QTRY_COMPARE(receiver.datagrams, WorkedExampleWrites());
    QTRY_VERIFY(faulty.Logged("fault").size() >= WorkedExampleWrites().size());
    for (const QByteArray &fault : faulty.Logged("fault"))
        QVERIFY2(fault.contains("\"output\":\"tcp\""), fault.constData());
}

// The same seed gives the same bytes; another seed, other bytes.
void tst_FaultWire::seedDecidesTheFaults()
{
    const QString list = QStringLiteral("duplicate=0.3,drop=0.3,garble=0.3,line-end=0.3");
    const QList<QByteArray> writes =
        WorkedExampleWrites() + QList<QByteArray>{StartLine, Line("Tea", 3, 15), CancelLine};
    const auto run = [&](quint64 Seed, QByteArray &received) {
        FaultyTill faulty(list, Seed);
        Client client(faulty);
        QTRY_COMPARE(faulty.till->controller->Output()->ClientCount(), 1);
        faulty.till->WorkedExample();
        faulty.till->CancelledSale();
        QTRY_COMPARE(client.stream.received,
                     Expect(faulty.settings.faults, FaultOutput::Tcp, 0, client.strName, writes).bytes);
        received = client.stream.received;
    };
    QByteArray first;
    QByteArray again;
    QByteArray other;
    run(21, first);
    run(21, again);
    run(22, other);
    QCOMPARE(again, first);
    QVERIFY(other != first);
    QVERIFY(first != Joined(writes));
}

// Each target has the faults of its output and its place among that
// output's targets; an output not named gets the true stream.
void tst_FaultWire::targetsGetTheirOwnFaults()
{
    Receiver first;
    Receiver second;
    DatagramReceiver datagrams;
    FaultyTill faulty(QStringLiteral("garble=1,line-end=0.5"), 9, [&](StreamSettings &settings) {
        settings.connectTargets = {first.Endpoint(), second.Endpoint()};
        settings.udpTargets = {datagrams.Endpoint()};
        settings.faults.outputs.on = {false, true, true, false, false};
    });
    Client client(faulty);
    QTRY_COMPARE(faulty.till->controller->Output()->ClientCount(), 1);
    for (StreamTarget *target : faulty.till->Targets())
        QTRY_VERIFY2(target->IsUp(), qPrintable(target->Name()));
    faulty.till->WorkedExample();

    const QList<QByteArray> writes = WorkedExampleWrites();
    const QVector<StreamTarget *> &targets = faulty.till->Targets();
    const Expected toFirst = Expect(faulty.settings.faults, FaultOutput::Connect, 0, targets[0]->Name(), writes);
    const Expected toSecond = Expect(faulty.settings.faults, FaultOutput::Connect, 1, targets[1]->Name(), writes);
    const Expected toUdp = Expect(faulty.settings.faults, FaultOutput::Udp, 0, targets[2]->Name(), writes);
    QTRY_COMPARE(first.received, toFirst.bytes);
    QTRY_COMPARE(second.received, toSecond.bytes);
    QTRY_COMPARE(Joined(datagrams.datagrams), toUdp.bytes);
    QVERIFY(toFirst.bytes != toSecond.bytes);
    QTRY_COMPARE(client.stream.received, Joined(writes));
    QTRY_COMPARE(faulty.Logged("fault").size(), toFirst.faults.size() + toSecond.faults.size() + toUdp.faults.size());
}

// A reset drops an outbound connection, which comes up again as after any
// failure; a datagram target, with no connection, is never reset.
void tst_FaultWire::targetResetReconnects()
{
    Receiver receiver;
    DatagramReceiver datagrams;
    FaultyTill faulty(QStringLiteral("reset=1"), 6, [&](StreamSettings &settings) {
        settings.connectTargets = {receiver.Endpoint()};
        settings.udpTargets = {datagrams.Endpoint()};
    });
    StreamTarget *target = faulty.till->Targets().first();
    QTRY_VERIFY(target->IsUp());
    QTRY_VERIFY(faulty.till->Targets().last()->IsUp());
    faulty.till->controller->RingUp(1, QStringLiteral("Coffee"), 5);

    const Expected expected =
        Expect(faulty.settings.faults, FaultOutput::Connect, 0, target->Name(), {StartLine, Line("Coffee", 1, 5)});
    QCOMPARE(expected.faults.size(), 1);
    QVERIFY(expected.faults.first().contains("\"kind\":\"reset\""));
    QTRY_COMPARE(receiver.received, expected.bytes);
    QTRY_VERIFY(faulty.Logged("disconnect").contains("\"event\":\"disconnect\",\"target\":\"" + target->Name().toUtf8()
                                                     + "\",\"reason\":\"reset on purpose (--faults)\""));
    QTRY_VERIFY_WITH_TIMEOUT(target->IsUp(), 10000);
    QTRY_COMPARE(Joined(datagrams.datagrams), StartLine + Line("Coffee", 1, 5));
    // The second write was planned, and reset, while the target was down.
    const QList<QByteArray> writes = {StartLine, Line("Coffee", 1, 5)};
    QTRY_COMPARE(faulty.Logged("fault"),
                 Expect(faulty.settings.faults, FaultOutput::Connect, 0, target->Name(), writes, true).faults);
}

// A receiver of --connect that reads with the plain socket calls sees the
// planned reset as the kernel reports one, ECONNRESET, after the bytes
// before it: never as an ordinary end of stream.
void tst_FaultWire::connectResetIsAReset()
{
    RawSockets sockets;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockets.fds.push_back(listener);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    QVERIFY(::listen(listener, 4) == 0);
    QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) == 0);

    FaultyTill faulty(QStringLiteral("reset=1"), 6, [&](StreamSettings &settings) {
        settings.connectTargets = {{QStringLiteral("127.0.0.1"), ntohs(address.sin_port)}};
    });
    int fd = -1;
    QTRY_VERIFY(fd >= 0 || (fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0);
    sockets.fds.push_back(fd);
    QTRY_VERIFY(faulty.till->Targets().first()->IsUp());
    faulty.till->controller->RingUp(1, QStringLiteral("Coffee"), 5);

    QByteArray received;
    int error = 0;
    QTRY_VERIFY([&] {
        if (error != 0)
            return true;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0)
            received.append(chunk, int(n));
        else if (n == 0)
            error = -1;
        else if (errno != EAGAIN)
            error = errno;
        return error != 0;
    }());
    QVERIFY2(error == ECONNRESET, error < 0 ? "an ordinary end of stream" : strerror(error));
    const Expected expected = Expect(faulty.settings.faults, FaultOutput::Connect, 0,
                                     faulty.till->Targets().first()->Name(), {StartLine, Line("Coffee", 1, 5)});
    QCOMPARE(received, expected.bytes);
}

// Switched off, the writes go out true, and the faults go on where they
// left off once switched on again.
void tst_FaultWire::faultsSwitchedOffAndOn()
{
    FaultyTill faulty(QStringLiteral("garble=1"), 4);
    Client client(faulty);
    QTRY_COMPARE(faulty.till->controller->Output()->ClientCount(), 1);
    StreamFanout &stream = *faulty.till->controller->Stream();
    stream.SetFaultsActive(false);
    faulty.till->WorkedExample();
    QTRY_COMPARE(client.stream.received, Joined(WorkedExampleWrites()));
    stream.SetFaultsActive(true);
    faulty.till->CancelledSale();
    const QByteArray cancelled = StartLine + Line("Tea", 3, 15) + CancelLine;
    QTRY_COMPARE(client.stream.received.size(), 172 + cancelled.size());
    QVERIFY(client.stream.received.mid(172) != cancelled);
    QTRY_COMPARE(faulty.Logged("fault").size(), 3);
    const QRegularExpression begin(QStringLiteral("\"begin\":([0-9]+),"));
    for (const QByteArray &fault : faulty.Logged("fault"))
        QVERIFY2(begin.match(QString::fromUtf8(fault)).captured(1).toInt() >= 172, fault.constData());
}

QTEST_MAIN(tst_FaultWire)
#include "tst_faultwire.moc"
