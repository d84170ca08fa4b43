// A store of lanes as the real program runs it: each lane on its own port,
// streaming exactly what one till with a window streams with that lane's
// seed, each waiting for its own clients, and the store ending once every
// lane is done; and a store driven over its one control channel, whose
// lines name their lanes.

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#include "tests/shared/FreePort.h"
#include "tests/shared/MqttSubscriber.h"
#include "tests/shared/RawControl.h"
#include "tests/shared/SaleEventChecks.h"
#include "tests/shared/StreamClient.h"
#include "tests/shared/StreamTexts.h"
#include "tests/shared/TestBroker.h"
#include "tests/shared/TillProcess.h"

#include <sys/socket.h>

namespace {

// Each wait's bound; the test's own, in CMake, holds all of them.
constexpr int ProcessMs = 30000;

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
QByteArray Said(TillProcess &program)
{
    return "connected to no port; the program said: " + program.ReadStandardError();
}

QByteArray OneTill(quint64 seed, int sales)
{
    const quint16 port = FreePorts(1);
    TillProcess till({}, TillProcess::Display::Offscreen);
    till.Start(QStringList{QStringLiteral("--port"), QString::number(port)} + Autopilot(seed, sales));
    if (!till.process.waitForStarted())
        return "(not started)";
    const auto client = Connected(port, till.process);
    if (client->socket.state() != QAbstractSocket::ConnectedState)
        return "(" + Said(till) + ")";
    if (!till.process.waitForFinished(ProcessMs)) {
        till.process.kill();
        till.process.waitForFinished();
        return "(the till did not end: " + till.ReadStandardError() + ")";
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

// A store driven over its control channel, in a runtime folder of the test's
// own, where no other till's channel is; when it listens, with a client on
// each lane's stream.
class ControlledStore
{
public:
    ControlledStore()
    {
        QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // Starts the store, then its clients, and returns once its channel takes
    // connections; on failure, failure says why.
    bool Start(int Lanes, bool blListen, const QStringList &more = {})
    {
        QStringList arguments{QStringLiteral("--lanes"), QString::number(Lanes), QStringLiteral("--control")};
        const quint16 base = blListen ? FreePorts(Lanes) : 0;
        if (blListen && base == 0) {
            failure = "no free ports in a row for the lanes";
            return false;
        }
        arguments += blListen ? QStringList{QStringLiteral("--port"), QString::number(base)}
                              : QStringList{QStringLiteral("--no-listen"), QStringLiteral("--udp"),
                                            QStringLiteral("127.0.0.1:9")};
        store.Start(arguments + more);
        if (!store.process.waitForStarted()) {
            failure = "the store did not start";
            return false;
        }
        for (int k = 1; blListen && k <= Lanes; ++k) {
            clients.push_back(Connected(quint16(base + k - 1), store.process));
            if (clients.back()->socket.state() != QAbstractSocket::ConnectedState) {
                failure = "no client reached lane " + QByteArray::number(k) + "; " + Said(store);
                return false;
            }
        }
        QByteArray printed;
        if (Send({}, printed) != 0) {
            failure = "the store's channel took no connection; it said: " + store.ReadStandardError();
            return false;
        }
        return true;
    }

    QString SocketPath() const { return runtime.filePath(QStringLiteral("tilvara-control")); }

    // tilvara --send with each action, or --wait-ready with none: its exit
    // status, and what it printed.
    int Send(const QStringList &actions, QByteArray &printed)
    {
        TillProcess send(runtime.path(), TillProcess::Display::Inherited);
        QStringList arguments{QStringLiteral("--timeout"), QString::number(ProcessMs / 1000)};
        for (const QString &action : actions)
            arguments << QStringLiteral("--send") << action;
        if (actions.isEmpty())
            arguments << QStringLiteral("--wait-ready");
        if (!send.Run(arguments, ProcessMs + 5000)) {
            send.process.kill();
            send.process.waitForFinished();
            printed = "(--send did not end)";
            return -1;
        }
        printed = send.ReadStandardOutput() + send.ReadStandardError();
        return send.process.exitCode();
    }

    // Lane k's stream so far.
    const QByteArray &Stream(int k) const { return clients[size_t(k - 1)]->received; }

    // Ends the store as Ctrl+C does; whether it ended with status 0 and
    // every lane's client saw the end of its stream.
    bool End()
    {
        store.process.terminate();
        if (!store.process.waitForFinished(ProcessMs) || store.process.exitCode() != 0)
            return false;
        for (const auto &client : clients)
            if (!QTest::qWaitFor([&] { return client->socket.state() == QAbstractSocket::UnconnectedState; },
                                 ProcessMs))
                return false;
        return true;
    }

    QTemporaryDir runtime;
    TillProcess store{runtime.path(), TillProcess::Display::Inherited};
    std::vector<std::unique_ptr<StreamClient>> clients;
    QByteArray failure;
};

// The action records of a log, each as "action: outcome".
QByteArray Outcomes(const QString &path)
{
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly))
        return "(no log " + QFile::encodeName(path) + ")";
    QByteArray outcomes;
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (record.value(QStringLiteral("event")).toString() == QLatin1String("action"))
            outcomes += (record.value(QStringLiteral("source")).toString() + QLatin1Char(' ')
                         + record.value(QStringLiteral("action")).toString() + QStringLiteral(": ")
                         + record.value(QStringLiteral("outcome")).toString())
                            .toUtf8()
                        + '\n';
    }
    return outcomes;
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
    void laneLinesDriveTheirOwnLane();
    void sentLinesAgainstAStore_data();
    void sentLinesAgainstAStore();
    void answersComeInEachClientsOrder();
    void clientThatGoesWithdrawsOnlyItsOwnLines();
};

void tst_Store::laneIsOneTillWithItsSeed()
{
    constexpr int Lanes = 3;
    constexpr int Sales = 5;
    constexpr quint64 Seed = 4711;
    const quint16 base = FreePorts(Lanes);
    QVERIFY2(base != 0, "no three free ports in a row");

    TillProcess store({}, TillProcess::Display::Inherited);
    store.Start(QStringList{QStringLiteral("--lanes"), QString::number(Lanes), QStringLiteral("--port"),
                                       QString::number(base)}
                               + Autopilot(Seed, Sales));
    QVERIFY(store.process.waitForStarted());
    std::vector<std::unique_ptr<StreamClient>> clients;
    for (int k = 1; k <= Lanes; ++k) {
        clients.push_back(Connected(quint16(base + k - 1), store.process));
        // Said only on failure: what it reads is the till's id line too.
        if (clients.back()->socket.state() != QAbstractSocket::ConnectedState)
            QFAIL(Said(store).constData());
    }
    QVERIFY2(store.process.waitForFinished(ProcessMs), "the store did not end once its lanes' sales were done");
    QCOMPARE(store.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(store.process.exitCode(), 0);
    QCOMPARE(store.ReadStandardError(),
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

    TillProcess store({}, TillProcess::Display::Inherited);
    store.Start(QStringList{QStringLiteral("--lanes"), QStringLiteral("2"), QStringLiteral("--port"),
                                       QString::number(base), QStringLiteral("--log"),
                                       folder.filePath(QStringLiteral("lane{lane}.jsonl"))}
                               + Autopilot(1, 1));
    QVERIFY(store.process.waitForStarted());
    const auto second = Connected(quint16(base + 1), store.process);
    QVERIFY2(second->socket.state() == QAbstractSocket::ConnectedState, Said(store).constData());
    // Lane 2 has its client and sells; lane 1, with none, holds its sale.
    QTRY_VERIFY2_WITH_TIMEOUT(SaleEnded(second->received),
                              qPrintable(QStringLiteral("waited for lane 2's sale to end; it streamed '%1', and the "
                                                        "store said: %2")
                                             .arg(QString::fromUtf8(second->received),
                                                  QString::fromUtf8(store.ReadStandardError()))),
                              ProcessMs);
    const QString firstLog = folder.filePath(QStringLiteral("lane1.jsonl"));
    const QString secondLog = folder.filePath(QStringLiteral("lane2.jsonl"));
    QVERIFY2(QFile::exists(firstLog) && QFile::exists(secondLog), qPrintable(QDir(folder.path()).entryList().join(' ')));
    QCOMPARE(store.process.state(), QProcess::Running);

    const auto first = Connected(base, store.process);
    QVERIFY2(first->socket.state() == QAbstractSocket::ConnectedState, Said(store).constData());
    QVERIFY2(store.process.waitForFinished(ProcessMs), "the store did not end once lane 1 had its client too");
    QCOMPARE(store.process.exitCode(), 0);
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

    TillProcess store({}, TillProcess::Display::Inherited);
    store.Start({QStringLiteral("--lanes"), QStringLiteral("2"), QStringLiteral("--port"),
                            QString::number(base), QStringLiteral("--autopilot"), QStringLiteral("--sales"),
                            QStringLiteral("1"), QStringLiteral("--speed"), QStringLiteral("0"),
                            QStringLiteral("--exit")});
    QVERIFY2(store.process.waitForFinished(ProcessMs), "the store did not end once its lanes' sales were done");
    QCOMPARE(store.process.exitCode(), 0);
    const QByteArray said = store.ReadStandardError();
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

    TillProcess store({}, TillProcess::Display::Inherited);
    store.Start(QStringList{QStringLiteral("--lanes"), QStringLiteral("2"), QStringLiteral("--port"),
                                       QString::number(base), QStringLiteral("--mqtt"),
                                       QStringLiteral("127.0.0.1:%1").arg(broker.Port())}
                               + Autopilot(9, 2));
    QVERIFY(store.process.waitForStarted());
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
        clients.push_back(Connected(quint16(base + k - 1), store.process));
        // Said only on failure: what it reads is the till's id line too.
        if (clients.back()->socket.state() != QAbstractSocket::ConnectedState)
            QFAIL(Said(store).constData());
    }
    QVERIFY2(store.process.waitForFinished(ProcessMs), "the store did not end once its lanes' sales were done");
    QCOMPARE(store.process.exitCode(), 0);
    // One id for the run, the same in every lane's events.
    const QByteArray till = SaidTillId(store.ReadStandardError());
    QVERIFY(!till.isEmpty());

    for (int k = 1; k <= 2; ++k) {
        const StreamClient &client = *clients[size_t(k - 1)];
        QTRY_VERIFY_WITH_TIMEOUT(client.socket.state() == QAbstractSocket::UnconnectedState, ProcessMs);
        QTRY_COMPARE_WITH_TIMEOUT(subscriber.Joined(prefix(k) + "/stream"), client.received, ProcessMs);
        QVERIFY(!client.received.isEmpty());
        const QList<QByteArray> events = subscriber.Payloads(prefix(k) + "/events");
        QVERIFY2(!events.isEmpty(), prefix(k).constData());
        for (const QByteArray &event : events)
            QVERIFY2(event.startsWith("{\"till\":\"" + till + "\",\"lane\":" + QByteArray::number(k) + ','),
                     event.constData());
        const QString numbered = EventsNumbered(events);
        QVERIFY2(numbered.isEmpty(), qPrintable(numbered));
    }
}

// A hard limit that cannot hold the lanes ends the store before any lane
// starts, and names the least limit that would.
void tst_Store::tooFewDescriptorsAreSaid()
{
    TillProcess store({}, TillProcess::Display::Inherited);
    store.SetProgram(TillProcess::Program(),
                     {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("ulimit -n 300 && exec \"$0\" \"$@\"")});
    store.Start({QStringLiteral("--lanes"), QStringLiteral("200"), QStringLiteral("--no-listen"), QStringLiteral("--udp"),
                 QStringLiteral("127.0.0.1:9"), QStringLiteral("--autopilot")});
    QVERIFY2(store.process.waitForFinished(ProcessMs), "the store did not end");
    QCOMPARE(store.process.exitCode(), 1);
    // Two a lane (the server's set and the UDP socket), and beside them the
    // reserve, 256 of a limit that small.
    QCOMPARE(store.ReadStandardError(),
             QByteArray("tilvara: --lanes: 200 lanes need a limit of at least 656 open descriptors, and it is 300; "
                        "raise the hard limit (ulimit -Hn as root, or LimitNOFILE= for a service)\n"));
}

// A sale sent to one lane streams on that lane's port alone, and that lane's
// log alone records its actions' outcomes.
void tst_Store::laneLinesDriveTheirOwnLane()
{
    ControlledStore store;
    QVERIFY(store.runtime.isValid());
    QVERIFY2(store.Start(3, true, {QStringLiteral("--log"), store.runtime.filePath(QStringLiteral("lane{lane}.jsonl"))}),
             store.failure.constData());
    QByteArray printed;
    QCOMPARE(store.Send({QStringLiteral("lane 2 type 2"), QStringLiteral("lane 2 item Coffee"),
                         QStringLiteral("lane 2 cash 20")},
                        printed),
             0);
    QCOMPARE(printed, QByteArray("ok\nok\nok\n"));
    const QByteArray sale = StartLine + Line("Coffee", 2, 10) + Totals(10, 20, 10);
    QTRY_COMPARE_WITH_TIMEOUT(store.Stream(2), sale, ProcessMs);

    QVERIFY2(store.End(), "the store did not end with its streams on Ctrl+C");
    QCOMPARE(store.Stream(1), QByteArray());
    QCOMPARE(store.Stream(2), sale);
    QCOMPARE(store.Stream(3), QByteArray());
    QCOMPARE(Outcomes(store.runtime.filePath(QStringLiteral("lane1.jsonl"))), QByteArray());
    QCOMPARE(Outcomes(store.runtime.filePath(QStringLiteral("lane2.jsonl"))),
             QByteArray("control type 2: done\ncontrol item Coffee: done\ncontrol cash 20: done\n"));
    QCOMPARE(Outcomes(store.runtime.filePath(QStringLiteral("lane3.jsonl"))), QByteArray());
}

// What --send prints and its exit status against a store of three lanes: a
// line that names a lane is that lane's, with that lane's outcome, and one
// that names none of them is an error that names the form.
void tst_Store::sentLinesAgainstAStore_data()
{
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QByteArray>("printed");
    QTest::addColumn<int>("status");
    const QByteArray form = "lane K ACTION, with K from 1 to 3\n";
    QTest::newRow("done on its lane") << QStringList{"lane 2 item Tea", "lane 2 cancel"} << QByteArray("ok\nok\n") << 0;
    // Lane 1's open sale is not lane 2's.
    QTest::newRow("each lane its own sale")
        << QStringList{"lane 1 item Tea", "lane 2 cancel"}
        << QByteArray("ok\nrefused: no sale open\n") << 3;
    QTest::newRow("refused by its lane")
        << QStringList{"lane 3 delete 1"} << QByteArray("refused: no ticket row 1 (the ticket has 0)\n") << 3;
    QTest::newRow("unread by its lane")
        << QStringList{"lane 3 item Nothing"}
        << QByteArray("error: no item 'Nothing' on the menu (the closest is 'Steak'; tilvara --menu lists them all)\n")
        << 2;
    QTest::newRow("no lane") << QStringList{"item Tea"} << "error: a store's line names its lane: " + form << 2;
    QTest::newRow("past the last lane") << QStringList{"lane 4 item Tea"}
                                        << QByteArray("error: no lane 4; the store has lanes 1 to 3\n") << 2;
    QTest::newRow("lane 0") << QStringList{"lane 0 item Tea"} << QByteArray("error: no lane 0; the store has lanes 1 to 3\n")
                            << 2;
    QTest::newRow("past any number") << QStringList{"lane 99999999999999999999 item Tea"}
                                     << QByteArray("error: no lane 99999999999999999999; the store has lanes 1 to 3\n") << 2;
    QTest::newRow("not a number") << QStringList{"lane two item Tea"} << "error: 'two' is not a lane's number: " + form << 2;
    QTest::newRow("signed") << QStringList{"lane -1 item Tea"} << "error: '-1' is not a lane's number: " + form << 2;
    QTest::newRow("no number") << QStringList{"lane"} << "error: 'lane' takes a lane's number and an action: " + form << 2;
    QTest::newRow("no action") << QStringList{"lane 2"} << "error: 'lane 2' names no action: " + form << 2;
    QTest::newRow("a lane's comment") << QStringList{"lane 2 # later", "lane 2 clear"} << QByteArray("ok\nok\n") << 0;
    QTest::newRow("a comment on no lane") << QStringList{"lane 4 # later"}
                                          << QByteArray("error: no lane 4; the store has lanes 1 to 3\n") << 2;
    QTest::newRow("nothing to do") << QStringList{"  # a comment"} << QByteArray("ok\n") << 0;
    QTest::newRow("the first that is not ok ends it")
        << QStringList{"lane 1 clear", "lane 9 clear", "lane 1 item Tea"}
        << QByteArray("ok\nerror: no lane 9; the store has lanes 1 to 3\n") << 2;
}

void tst_Store::sentLinesAgainstAStore()
{
    QFETCH(QStringList, actions);
    QFETCH(QByteArray, printed);
    QFETCH(int, status);
    ControlledStore store;
    QVERIFY(store.runtime.isValid());
    QVERIFY2(store.Start(3, false), store.failure.constData());
    QByteArray said;
    QCOMPARE(store.Send(actions, said), status);
    QCOMPARE(said, printed);
}

// A client's answers come in the order of its lines, though a lane that
// waits answers after the lanes behind it are done.
void tst_Store::answersComeInEachClientsOrder()
{
    ControlledStore store;
    QVERIFY(store.runtime.isValid());
    QVERIFY2(store.Start(3, true), store.failure.constData());
    RawControl control;
    QVERIFY(control.Connect(store.SocketPath()));
    QVERIFY(control.Send("lane 1 wait 1s\nlane 2 item Tea\nlane 3 delete 9\nlane 2 item Nothing\nlane 2 cancel\n"));
    QCOMPARE(::shutdown(control.fd, SHUT_WR), 0);
    QByteArray answers;
    QVERIFY2(control.Read(answers), qPrintable("no end of the connection after " + answers));
    QCOMPARE(answers, QByteArray("ok\nok\nrefused: no ticket row 9 (the ticket has 0)\n"
                                 "error: no item 'Nothing' on the menu (the closest is 'Steak'; tilvara --menu lists "
                                 "them all)\nok\n"));
    QVERIFY2(store.End(), "the store did not end with its streams on Ctrl+C");
    QCOMPARE(store.Stream(1), QByteArray());
    QCOMPARE(store.Stream(2), StartLine + Line("Tea", 1, 5) + CancelLine);
    QCOMPARE(store.Stream(3), QByteArray());
}

// The lanes do their lines side by side: one lane's wait holds up none of
// the others. A client that goes while its waits hold two lanes takes its
// own lines not yet begun with it, on every lane, and ends its waits; another
// client's lines behind them are done at once.
void tst_Store::clientThatGoesWithdrawsOnlyItsOwnLines()
{
    ControlledStore store;
    QVERIFY(store.runtime.isValid());
    QVERIFY2(store.Start(3, true), store.failure.constData());
    RawControl going, staying;
    QVERIFY(going.Connect(store.SocketPath()));
    QVERIFY(staying.Connect(store.SocketPath()));
    QVERIFY(going.Send("lane 1 wait 3600s\nlane 1 item Steak\nlane 3 wait 3600s\nlane 3 item Sandwich\nlane 2 item Tea\n"));
    QTRY_COMPARE_WITH_TIMEOUT(store.Stream(2), StartLine + Line("Tea", 1, 5), ProcessMs);
    QVERIFY(staying.Send("lane 1 item Coffee\nlane 3 clear\n"));
    // Another client's line answered: the till has read every line sent
    // before it came.
    QByteArray printed;
    QCOMPARE(store.Send({QStringLiteral("lane 2 cancel")}, printed), 0);
    QCOMPARE(printed, QByteArray("ok\n"));
    // Lane 2's line is done and the wait on lane 3 goes on, and their
    // answers are held behind the wait on lane 1.
    QCOMPARE(going.Arrived(), QByteArray());
    QCOMPARE(staying.Arrived(), QByteArray());

    going.Close();
    QByteArray answers;
    QVERIFY2(staying.Read(answers, 2), qPrintable("waited for the answers to the client that stayed; it got: " + answers));
    QCOMPARE(answers, QByteArray("ok\nok\n"));
    QCOMPARE(store.Send({QStringLiteral("lane 1 cancel")}, printed), 0);
    QVERIFY2(store.End(), "the store did not end with its streams on Ctrl+C");
    QCOMPARE(store.Stream(1), StartLine + Line("Coffee", 1, 5) + CancelLine);
    QCOMPARE(store.Stream(2), StartLine + Line("Tea", 1, 5) + CancelLine);
    QCOMPARE(store.Stream(3), QByteArray());
}

QTEST_GUILESS_MAIN(tst_Store)
#include "tst_store.moc"
