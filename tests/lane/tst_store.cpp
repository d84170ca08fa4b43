// A store of lanes as the real program runs it: each lane on its own port,
// streaming exactly what one till with a window streams with that lane's
// seed, each waiting for its own clients, and the store ending once every
// lane is done.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QRandomGenerator>
#include <QtTest>

#include <memory>
#include <vector>

#include "tests/shared/MqttSubscriber.h"
#include "tests/shared/StreamClient.h"
#include "tests/shared/TestBroker.h"

namespace {

// Each wait's bound; the test's own, in CMake, holds all of them.
constexpr int ProcessMs = 30000;

QString Program()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/tilvara");
}

// The kernel's range of ports for connections and for servers on port 0.
std::pair<int, int> EphemeralPorts()
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    const QList<QByteArray> bounds =
        range.open(QIODevice::ReadOnly) ? range.readAll().simplified().split(' ') : QList<QByteArray>();
    return bounds.size() == 2 ? std::pair<int, int>{bounds[0].toInt(), bounds[1].toInt()}
                              : std::pair<int, int>{32768, 60999};
}

// Count ports in a row, none of them listened on just now, below the
// kernel's ephemeral range: there every other test's connections and servers
// on port 0 take their ports, and one could take a lane's between this look
// and the store's start.
quint16 FreePorts(int count)
{
    const auto [low, high] = EphemeralPorts();
    const int top = low > 10000 + count ? low - count : 65536 - count;
    const int bottom = low > 10000 + count ? 10000 : high + 1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const quint16 base = quint16(bottom + QRandomGenerator::global()->bounded(top - bottom));
        bool free = true;
        for (int k = 0; k < count && free; ++k) {
            QTcpServer probe;
            free = probe.listen(QHostAddress::LocalHost, quint16(base + k));
        }
        if (free)
            return base;
    }
    return 0;
}

QStringList Autopilot(quint64 seed, int sales)
{
    return {QStringLiteral("--autopilot"), QStringLiteral("--seed"), QString::number(seed), QStringLiteral("--sales"),
            QString::number(sales), QStringLiteral("--speed"), QStringLiteral("0"), QStringLiteral("--exit"),
            QStringLiteral("--wait-clients"), QStringLiteral("1")};
}

// A client, retried until the program listens, or has ended, or the time is
// up.
std::unique_ptr<StreamClient> Connected(quint16 port, const QProcess &program)
{
    auto client = std::make_unique<StreamClient>(port);
    QElapsedTimer waited;
    waited.start();
    while (!client->socket.waitForConnected(200) && waited.elapsed() < ProcessMs
           && program.state() == QProcess::Running)
        client = std::make_unique<StreamClient>(port);
    return client;
}

// What a program said, for a failure's message.
QByteArray Said(QProcess &program)
{
    return "connected to no port; the program said: " + program.readAllStandardError();
}

QByteArray OneTill(quint64 seed, int sales)
{
    const quint16 port = FreePorts(1);
    QProcess till;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    till.setProcessEnvironment(environment);
    till.start(Program(), QStringList{QStringLiteral("--port"), QString::number(port)} + Autopilot(seed, sales));
    if (!till.waitForStarted())
        return "(not started)";
    const auto client = Connected(port, till);
    if (client->socket.state() != QAbstractSocket::ConnectedState)
        return "(" + Said(till) + ")";
    if (!till.waitForFinished(ProcessMs)) {
        till.kill();
        till.waitForFinished();
        return "(the till did not end: " + till.readAllStandardError() + ")";
    }
    if (!QTest::qWaitFor([&] { return client->socket.state() == QAbstractSocket::UnconnectedState; }, ProcessMs))
        return "(the till ended, but its client was not closed)";
    return client->received;
}

// A sale paid or cancelled: the end of what one autopilot sale writes.
bool SaleEnded(const QByteArray &stream)
{
    return stream.contains("Transaction Finish") || stream.contains("=== CANCEL ===");
}

} // namespace

class tst_Store : public QObject
{
    Q_OBJECT
private slots:
    void laneIsOneTillWithItsSeed();
    void lanesWaitForTheirOwnClients();
    void laneOnTakenPortIsSaid();
    void lanesPublishApartOnOneBroker();
    void tooFewDescriptorsAreSaid();
};

void tst_Store::laneIsOneTillWithItsSeed()
{
    constexpr int Lanes = 3;
    constexpr int Sales = 5;
    constexpr quint64 Seed = 4711;
    const quint16 base = FreePorts(Lanes);
    QVERIFY2(base != 0, "no three free ports in a row");

    QProcess store;
    store.start(Program(), QStringList{QStringLiteral("--lanes"), QString::number(Lanes), QStringLiteral("--port"),
                                       QString::number(base)}
                               + Autopilot(Seed, Sales));
    QVERIFY(store.waitForStarted());
    std::vector<std::unique_ptr<StreamClient>> clients;
    for (int k = 1; k <= Lanes; ++k) {
        clients.push_back(Connected(quint16(base + k - 1), store));
        QVERIFY2(clients.back()->socket.state() == QAbstractSocket::ConnectedState, Said(store).constData());
    }
    QVERIFY2(store.waitForFinished(ProcessMs), "the store did not end once its lanes' sales were done");
    QCOMPARE(store.exitStatus(), QProcess::NormalExit);
    QCOMPARE(store.exitCode(), 0);
    QCOMPARE(store.readAllStandardError(),
             QByteArray("tilvara: a store of 3 lanes, on ports " + QByteArray::number(base) + " to "
                        + QByteArray::number(base + Lanes - 1) + ", all listening\n"));

    for (int k = 1; k <= Lanes; ++k) {
        StreamClient &client = *clients[size_t(k - 1)];
        QTRY_VERIFY_WITH_TIMEOUT(client.socket.state() == QAbstractSocket::UnconnectedState, ProcessMs);
        QVERIFY2(client.received.count("Transaction Start") == Sales, qPrintable(QStringLiteral("lane %1").arg(k)));
        const QByteArray alone = OneTill(Seed + quint64(k - 1), Sales);
        QVERIFY2(client.received == alone,
                 qPrintable(QStringLiteral("lane %1:\n%2\none till:\n%3")
                                .arg(k)
                                .arg(QString::fromUtf8(client.received), QString::fromUtf8(alone))));
    }
    // Lanes with seeds apart stream sales apart.
    QVERIFY(clients[0]->received != clients[1]->received);
}

void tst_Store::lanesWaitForTheirOwnClients()
{
    const quint16 base = FreePorts(2);
    QVERIFY2(base != 0, "no two free ports in a row");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());

    QProcess store;
    store.start(Program(), QStringList{QStringLiteral("--lanes"), QStringLiteral("2"), QStringLiteral("--port"),
                                       QString::number(base), QStringLiteral("--log"),
                                       folder.filePath(QStringLiteral("lane{lane}.jsonl"))}
                               + Autopilot(1, 1));
    QVERIFY(store.waitForStarted());
    const auto second = Connected(quint16(base + 1), store);
    QVERIFY2(second->socket.state() == QAbstractSocket::ConnectedState, Said(store).constData());
    // Lane 2 has its client and sells; lane 1, with none, holds its sale.
    QTRY_VERIFY2_WITH_TIMEOUT(SaleEnded(second->received),
                              qPrintable(QStringLiteral("waited for lane 2's sale to end; it streamed '%1', and the "
                                                        "store said: %2")
                                             .arg(QString::fromUtf8(second->received),
                                                  QString::fromUtf8(store.readAllStandardError()))),
                              ProcessMs);
    const QString firstLog = folder.filePath(QStringLiteral("lane1.jsonl"));
    const QString secondLog = folder.filePath(QStringLiteral("lane2.jsonl"));
    QVERIFY2(QFile::exists(firstLog) && QFile::exists(secondLog), qPrintable(QDir(folder.path()).entryList().join(' ')));
    QCOMPARE(store.state(), QProcess::Running);

    const auto first = Connected(base, store);
    QVERIFY2(first->socket.state() == QAbstractSocket::ConnectedState, Said(store).constData());
    QVERIFY2(store.waitForFinished(ProcessMs), "the store did not end once lane 1 had its client too");
    QCOMPARE(store.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(first->socket.state() == QAbstractSocket::UnconnectedState, ProcessMs);
    QVERIFY(SaleEnded(first->received));
    // Each lane's log holds its own stream's writes.
    for (const QString &path : {firstLog, secondLog}) {
        QFile log(path);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY2(log.readAll().contains("Transaction Start"), qPrintable(path));
    }
}

void tst_Store::laneOnTakenPortIsSaid()
{
    const quint16 base = FreePorts(2);
    QVERIFY2(base != 0, "no two free ports in a row");
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::Any, quint16(base + 1)));

    QProcess store;
    store.start(Program(), {QStringLiteral("--lanes"), QStringLiteral("2"), QStringLiteral("--port"),
                            QString::number(base), QStringLiteral("--autopilot"), QStringLiteral("--sales"),
                            QStringLiteral("1"), QStringLiteral("--speed"), QStringLiteral("0"),
                            QStringLiteral("--exit")});
    QVERIFY2(store.waitForFinished(ProcessMs), "the store did not end once its lanes' sales were done");
    QCOMPARE(store.exitCode(), 0);
    const QByteArray said = store.readAllStandardError();
    QVERIFY2(said.contains("cannot listen on TCP port " + QByteArray::number(base + 1)), said.constData());
    QVERIFY2(said.contains("a store of 2 lanes, on ports " + QByteArray::number(base) + " to "
                           + QByteArray::number(base + 1) + ", 1 of them not listening (see above)\n"),
             said.constData());
}

// Each lane's default topics hold its own port, its stream topic carries its
// own bytes, and its events its own lane number.
void tst_Store::lanesPublishApartOnOneBroker()
{
    TestBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    MqttSubscriber subscriber(broker.Port(), "tilvara/#");
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.Subscribed(), ProcessMs);
    const quint16 base = FreePorts(2);
    QVERIFY2(base != 0, "no two free ports in a row");

    QProcess store;
    store.start(Program(), QStringList{QStringLiteral("--lanes"), QStringLiteral("2"), QStringLiteral("--port"),
                                       QString::number(base), QStringLiteral("--mqtt"),
                                       QStringLiteral("127.0.0.1:%1").arg(broker.Port())}
                               + Autopilot(9, 2));
    QVERIFY(store.waitForStarted());
    const auto prefix = [base](int k) {
        return "tilvara/" + QSysInfo::machineHostName().toUtf8() + '/' + QByteArray::number(base + k - 1);
    };
    // The sales wait for the clients, and the clients for both lanes to be
    // on the broker, so that no lane ends before its messages could leave.
    for (int k = 1; k <= 2; ++k)
        QTRY_VERIFY2_WITH_TIMEOUT(subscriber.Payloads(prefix(k) + "/status").contains("online"), prefix(k).constData(),
                                  ProcessMs);
    std::vector<std::unique_ptr<StreamClient>> clients;
    for (int k = 1; k <= 2; ++k) {
        clients.push_back(Connected(quint16(base + k - 1), store));
        QVERIFY2(clients.back()->socket.state() == QAbstractSocket::ConnectedState, Said(store).constData());
    }
    QVERIFY2(store.waitForFinished(ProcessMs), "the store did not end once its lanes' sales were done");
    QCOMPARE(store.exitCode(), 0);

    for (int k = 1; k <= 2; ++k) {
        const StreamClient &client = *clients[size_t(k - 1)];
        QTRY_VERIFY_WITH_TIMEOUT(client.socket.state() == QAbstractSocket::UnconnectedState, ProcessMs);
        QTRY_COMPARE_WITH_TIMEOUT(subscriber.Joined(prefix(k) + "/stream"), client.received, ProcessMs);
        QVERIFY(!client.received.isEmpty());
        const QList<QByteArray> events = subscriber.Payloads(prefix(k) + "/events");
        QVERIFY2(!events.isEmpty(), prefix(k).constData());
        for (const QByteArray &event : events)
            QVERIFY2(event.startsWith("{\"lane\":" + QByteArray::number(k) + ','), event.constData());
    }
}

// A hard limit that cannot hold the lanes ends the store before any lane
// starts, and names the least limit that would.
void tst_Store::tooFewDescriptorsAreSaid()
{
    QProcess store;
    store.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("ulimit -n 300 && exec \"$0\" \"$@\""),
                                            Program(), QStringLiteral("--lanes"), QStringLiteral("200"),
                                            QStringLiteral("--no-listen"), QStringLiteral("--udp"),
                                            QStringLiteral("127.0.0.1:9"), QStringLiteral("--autopilot")});
    QVERIFY2(store.waitForFinished(ProcessMs), "the store did not end");
    QCOMPARE(store.exitCode(), 1);
    // Two a lane (the server's set and the UDP socket), and beside them the
    // reserve, 256 of a limit that small.
    QCOMPARE(store.readAllStandardError(),
             QByteArray("tilvara: --lanes: 200 lanes need a limit of at least 656 open descriptors, and it is 300; "
                        "raise the hard limit (ulimit -Hn as root, or LimitNOFILE= for a service)\n"));
}

QTEST_GUILESS_MAIN(tst_Store)
#include "tst_store.moc"
