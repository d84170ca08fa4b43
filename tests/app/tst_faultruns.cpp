// Faults on purpose in the real till as a process: the same seed gives the
// same faults however fast the till goes, and an orderly end keeps its bound
// whatever the faults hold.

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>

#include "app/Startup.h"
#include "tests/shared/FreePort.h"
#include "tests/shared/LogRecords.h"
#include "tests/shared/RawClient.h"
#include "tests/shared/RawSockets.h"
#include "tests/shared/StreamClient.h"
#include "tests/shared/TillProcess.h"

namespace {

// Clients of the till's port that read everything, connected one after
// another so that each one's place among them is its place in the till.
// Bare sockets: they keep what arrived before a reset.
struct Clients {
    bool Connect(quint16 port, int count)
    {
        for (int i = 0; i < count; ++i) {
            int fd = -1;
            if (!QTest::qWaitFor([&] { return (fd = RawConnect(port)) >= 0; }, 20000))
                return false;
            sockets.fds.push_back(fd);
            names << QStringLiteral("127.0.0.1:%1").arg(LocalPort(fd));
        }
        return true;
    }

    // Whether every client has seen its stream end within msecs.
    bool Ended(int msecs)
    {
        const bool ended = QTest::qWaitFor([this] { return ReadToEnd(sockets.fds, received); }, msecs);
        ReadToEnd(sockets.fds, received);
        return ended;
    }

    RawSockets sockets;
    std::vector<QByteArray> received;
    QStringList names;
};

// What one run gave: each client's bytes, and the faults of each client
// with the client named by its place, since its port changes from run to run.
struct Run {
    QList<QByteArray> streams;
    QStringList faults;

    bool operator==(const Run &other) const { return streams == other.streams && faults == other.faults; }
};

} // namespace

class tst_FaultRuns : public QObject
{
    Q_OBJECT
private slots:
    void sameSeedSameFaults();
    void endKeepsItsBound_data();
    void endKeepsItsBound();

private:
    Run Faulty(const QStringList &pace, quint64 FaultSeed);
};

Run tst_FaultRuns::Faulty(const QStringList &pace, quint64 FaultSeed)
{
    constexpr int ClientCount = 3;
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("log.jsonl"));
    TillProcess till;
    QStringList arguments = till.FreePortArguments();
    arguments << pace
              << QStringList{QStringLiteral("--autopilot"), QStringLiteral("--sales"), QStringLiteral("200"),
                             QStringLiteral("--seed"), QStringLiteral("5"), QStringLiteral("--faults"),
                             QStringLiteral("split=0.2,delay=0.1:20ms,stall=0.02:50ms,reset=0.0005,duplicate=0.1,"
                                            "drop=0.1,garble=0.1,line-end=0.1"),
                             QStringLiteral("--fault-seed"), QString::number(FaultSeed), QStringLiteral("--wait-clients"),
                             QString::number(ClientCount), QStringLiteral("--exit"), QStringLiteral("--log"), log};
    till.Start(arguments);
    Run run;
    Clients clients;
    if (!clients.Connect(till.Port(), ClientCount)) {
        qWarning("the till took no clients");
        return run;
    }
    if (!clients.Ended(120000) || !till.Ended(10000)) {
        qWarning("the run did not end");
        return run;
    }
    run.streams = QList<QByteArray>(clients.received.begin(), clients.received.end());
    // Client by client, each one's in the order they were planned in.
    std::vector<QStringList> faults(ClientCount);
    for (QJsonObject fault : LogRecords(log, QStringLiteral("fault"))) {
        fault.remove(QStringLiteral("time"));
        const int place = int(clients.names.indexOf(fault.value(QStringLiteral("client")).toString()));
        fault.insert(QStringLiteral("client"), place);
        faults[size_t(std::max(place, 0))] << QString::fromUtf8(QJsonDocument(fault).toJson(QJsonDocument::Compact));
    }
    for (const QStringList &client : faults)
        run.faults += client;
    return run;
}

// The same seed, actions and clients: the same bytes to each client and the
// same faults in the log, run after run, at full speed (the texts joined into
// writes as a burst of actions comes) as when paced (a write a text); another
// seed, other faults.
void tst_FaultRuns::sameSeedSameFaults()
{
    const QStringList fullSpeed = {QStringLiteral("--speed"), QStringLiteral("0")};
    const QStringList paced = {QStringLiteral("--rate"), QStringLiteral("60000")};

    const Run first = Faulty(fullSpeed, 9);
    QCOMPARE(first.streams.size(), 3);
    QVERIFY2(first.faults.size() > 100, qPrintable(QStringLiteral("%1 faults are too few to tell").arg(first.faults.size())));
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(first.faults.filter(QStringLiteral("\"client\":%1,").arg(i)).size() > 20,
                 qPrintable(QStringLiteral("client %1 got too few faults").arg(i)));
    }
    const Run again = Faulty(fullSpeed, 9);
    QCOMPARE(again.faults, first.faults);
    QCOMPARE(again.streams, first.streams);
    const Run slower = Faulty(paced, 9);
    QCOMPARE(slower.faults, first.faults);
    QCOMPARE(slower.streams, first.streams);

    const Run other = Faulty(fullSpeed, 10);
    QCOMPARE(other.streams.size(), 3);
    QVERIFY(other.faults != first.faults);
    QVERIFY(other.streams != first.streams);
    const Run otherPaced = Faulty(paced, 10);
    QCOMPARE(otherPaced.faults, other.faults);
    QCOMPARE(otherPaced.streams, other.streams);
}

void tst_FaultRuns::endKeepsItsBound_data()
{
    QTest::addColumn<QString>("faults");
    QTest::newRow("delay of an hour") << "delay=1:3600s";
    QTest::newRow("stall of an hour") << "stall=1:3600s";
}

// SIGTERM while the faults hold a client's lines for an hour: what they hold
// goes at once, a client that reads gets its whole planned stream, the many
// that never read are reset when the wait is over, the clean port's reader
// gets every byte and an ordinary end, and the till exits 0 within the bound.
void tst_FaultRuns::endKeepsItsBound()
{
    QFETCH(QString, faults);

    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("log.jsonl"));
    const quint16 cleanPort = FreePort();
    TillProcess till;
    QStringList arguments = till.FreePortArguments();
    arguments << QStringList{QStringLiteral("--clean-port"), QString::number(cleanPort), QStringLiteral("--autopilot"),
                             QStringLiteral("--rate"), QStringLiteral("6000"), QStringLiteral("--seed"), QStringLiteral("3"),
                             QStringLiteral("--faults"), faults, QStringLiteral("--fault-seed"), QStringLiteral("4"),
                             QStringLiteral("--wait-clients"), QStringLiteral("2"), QStringLiteral("--log"), log};
    till.Start(arguments);
    Clients clients;
    QVERIFY2(clients.Connect(till.Port(), 1), "the till took no clients");
    // Clients that never read, with a receive window far smaller than the
    // stream: they cannot acknowledge what the end lets go.
    constexpr int SilentCount = 100;
    RawSockets silent;
    for (int i = 0; i < SilentCount; ++i) {
        silent.fds.push_back(RawConnect(till.Port(), 4096));
        QVERIFY(silent.fds.back() >= 0);
    }
    StreamClient clean(cleanPort);
    QVERIFY(clean.socket.waitForConnected(5000));
    QTRY_VERIFY_WITH_TIMEOUT(clean.received.size() >= 32 * 1024, 60000);
    // Nothing of the held lines has reached the reader yet, bar a stall's first.
    clients.Ended(0);
    QVERIFY2(clients.received[0].size() < clean.received.size() / 2,
             qPrintable(QStringLiteral("%1 bytes reached the reader against %2 of the true stream")
                            .arg(clients.received[0].size())
                            .arg(clean.received.size())));

    QElapsedTimer ending;
    ending.start();
    ::kill(pid_t(till.Pid()), SIGTERM);
    QVERIFY2(till.Ended(15000), "the till did not end");
    const qint64 took = ending.elapsed();
    QCOMPARE(till.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(till.process.exitCode(), 0);
    qInfo("SIGTERM to exit: %lld ms with %d clients that never read (the bound: %d ms)", took, SilentCount, FinishMs);
    // The bound, and room for the process to start its end and to go.
    QVERIFY2(took < FinishMs + 1000, qPrintable(QStringLiteral("SIGTERM took %1 ms").arg(took)));

    QTRY_VERIFY(clean.socket.state() == QAbstractSocket::UnconnectedState);
    QCOMPARE(clean.socket.error(), QAbstractSocket::RemoteHostClosedError);
    QVERIFY2(clients.Ended(10000), "the reader's stream did not end");
    const QByteArray truth = LoggedStream(log);
    QVERIFY(truth.endsWith("=== CANCEL ===\n") || truth.endsWith("Transaction Finish\n"));
    QCOMPARE(clean.received + clean.socket.readAll(), truth);
    // The reader's stream is the true one, every line of it held as planned
    // and let go at the end.
    QCOMPARE(clients.received[0], truth);
    // Each one that never read is told that its stream was cut.
    for (const int fd : silent.fds) {
        const timeval patience{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        char buffer[65536];
        ssize_t n;
        qint64 got = 0;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            got += n;
        QVERIFY2(n < 0 && errno == ECONNRESET,
                 qPrintable(QStringLiteral("a silent client saw %1 after %2 bytes").arg(n == 0 ? QStringLiteral("an end of stream") : QString::fromLocal8Bit(strerror(errno))).arg(got)));
        QVERIFY(got < truth.size());
    }
}

QTEST_GUILESS_MAIN(tst_FaultRuns)
#include "tst_faultruns.moc"
