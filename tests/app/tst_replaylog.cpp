#include "tests/shared/TillProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A log as the till writes one: each write's bytes, 300 ms apart, with the
// other records between them. The bytes hold a tab, a CR LF, a quote, a
// backslash and a letter of two bytes in UTF-8, as a JSON string holds them.
const QByteArray Log = "{\"time\":\"2026-12-31T09:00:00.000Z\",\"event\":\"connect\",\"client\":\"127.0.0.1:4000\"}\n"
                       "{\"time\":\"2026-12-31T09:00:00.100Z\",\"event\":\"write\",\"bytes\":\"Tavro Transaction Start\\n\",\"clients\":1,\"targets\":0}\n"
                       "{\"time\":\"2026-12-31T09:00:00.250Z\",\"event\":\"diagnostic\",\"line\":\"tilvara: a line\"}\n"
                       "{\"time\":\"2026-12-31T09:00:00.400Z\",\"event\":\"write\",\"bytes\":\"Caf\\u00e9 \\\"\\\\\\\" x 2\\t\\t\\t\\t$10\\r\\n\",\"clients\":1,\"targets\":0}\n"
                       "{\"time\":\"2026-12-31T09:00:00.700Z\",\"event\":\"write\",\"bytes\":\"=== CANCEL ===\\n\",\"clients\":1,\"targets\":0}\n";
const QList<QByteArray> Writes = {"Tavro Transaction Start\n", "Caf\xc3\xa9 \"\\\" x 2\t\t\t\t$10\r\n", "=== CANCEL ===\n"};
// Each write's time after the first, as recorded.
const QList<int> RecordedMs = {0, 300, 600};

QString WriteFile(const QTemporaryDir &folder, const QByteArray &bytes)
{
    QFile file(folder.filePath(QStringLiteral("till.jsonl")));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return file.fileName();
}

// A client that notes when each of the expected writes has come whole.
struct TimedClient {
    explicit TimedClient(quint16 port, const QElapsedTimer &clock)
    {
        QObject::connect(&socket, &QIODevice::readyRead, &socket, [this, &clock] {
            received += socket.readAll();
            QByteArray expected;
            for (int i = 0; i < Writes.size(); ++i) {
                expected += Writes[i];
                if (arrivedMs.size() == i && received.size() >= expected.size())
                    arrivedMs << clock.elapsed();
            }
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    QTcpSocket socket;
    QByteArray received;
    QList<qint64> arrivedMs;
};

} // namespace

// tilvara --replay-log: a log's writes served again to real clients.
class tst_ReplayLog : public QObject
{
    Q_OBJECT
private slots:
    void servesTheWritesWithTheirSpacing_data();
    void servesTheWritesWithTheirSpacing();
    void badRecordsAreRefused_data();
    void badRecordsAreRefused();
};

void tst_ReplayLog::servesTheWritesWithTheirSpacing_data()
{
    QTest::addColumn<QString>("speed");
    QTest::addColumn<double>("factor");
    QTest::newRow("as recorded") << QString() << 1.0;
    QTest::newRow("twice as fast") << QStringLiteral("0.5") << 0.5;
    QTest::newRow("half as fast") << QStringLiteral("2") << 2.0;
    QTest::newRow("no waits") << QStringLiteral("0") << 0.0;
}

// Two clients both get every write's bytes exactly; each write comes no
// sooner than its recorded time after the first, scaled, counted from when
// the replay could start (the second client's connection); the program
// ends by itself, status 0.
void tst_ReplayLog::servesTheWritesWithTheirSpacing()
{
    QFETCH(QString, speed);
    QFETCH(double, factor);
    QTemporaryDir folder;
    TillProcess till;
    QStringList arguments = till.FreePortArguments()
        + QStringList{QStringLiteral("--replay-log"), WriteFile(folder, Log), QStringLiteral("--wait-clients"),
                      QStringLiteral("2")};
    if (!speed.isEmpty())
        arguments << QStringLiteral("--speed") << speed;
    till.Start(arguments);
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<TimedClient> first;
    // The port listens once the till has read the file.
    for (QDeadlineTimer deadline(10000); !deadline.hasExpired();) {
        first = std::make_unique<TimedClient>(till.Port(), clock);
        if (first->socket.waitForConnected(1000))
            break;
        QTest::qWait(50);
    }
    QCOMPARE(first->socket.state(), QAbstractSocket::ConnectedState);
    QTest::qWait(200);
    QVERIFY2(first->received.isEmpty(), "a write went out before the second client");
    TimedClient second(till.Port(), clock);
    QVERIFY(second.socket.waitForConnected(5000));
    const qint64 startMs = clock.elapsed();

    QVERIFY2(till.Ended(20000), "the replay did not end after its last write");
    QCOMPARE(till.process.exitCode(), 0);
    for (TimedClient *client : {first.get(), &second}) {
        QTRY_COMPARE(client->received, Writes.join());
        QCOMPARE(client->arrivedMs.size(), Writes.size());
        for (int i = 0; i < Writes.size(); ++i)
            QVERIFY2(client->arrivedMs[i] - startMs >= qint64(RecordedMs[i] * factor) - 10,
                     qPrintable(QStringLiteral("write %1 came %2 ms after the start, recorded %3 ms scaled by %4")
                                    .arg(i)
                                    .arg(client->arrivedMs[i] - startMs)
                                    .arg(RecordedMs[i])
                                    .arg(factor)));
    }
}

void tst_ReplayLog::badRecordsAreRefused_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("reason");
    const QByteArray good = Log.left(Log.indexOf('\n') + 1);
    QTest::newRow("cut off") << good + "{\"time\":\"2026-12-31T09:00:00.100Z\",\"event\":\"wri" << 2
                             << "the record is cut off before its line end";
    QTest::newRow("the last line without its end")
        << good + "{\"time\":\"2026-12-31T09:00:00.100Z\",\"event\":\"write\",\"bytes\":\"x\"}" << 2
        << "the record is cut off before its line end";
    QTest::newRow("not JSON") << good + "Tavro Transaction Start\n" << 2
                              << "not a record of a log (a JSON object on one line)";
    QTest::newRow("an array") << QByteArray("[1]\n") << 1 << "not a record of a log (a JSON object on one line)";
    QTest::newRow("no event") << good + good + "{\"time\":\"2026-12-31T09:00:00.100Z\"}\n" << 3
                              << "a record without its event";
    QTest::newRow("write without bytes")
        << good + "{\"time\":\"2026-12-31T09:00:00.100Z\",\"event\":\"write\",\"bytes\":5}\n" << 2
        << "a write without its bytes";
    QTest::newRow("write without a time") << good + "{\"event\":\"write\",\"bytes\":\"x\"}\n" << 2
                                          << "a write whose time is not a time of the log";
    QTest::newRow("write at no time")
        << good + "{\"time\":\"yesterday\",\"event\":\"write\",\"bytes\":\"x\"}\n" << 2
        << "a write whose time is not a time of the log";
}

// The whole file is read first: a bad record is one line, FILE:LINE: reason,
// status 2, before anything is served.
void tst_ReplayLog::badRecordsAreRefused()
{
    QFETCH(QByteArray, log);
    QFETCH(int, line);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    const QString path = WriteFile(folder, log);
    TillProcess till;
    QVERIFY2(till.Run(till.FreePortArguments() + QStringList{QStringLiteral("--replay-log"), path}, 20000),
             "a refused log did not end the program");
    QCOMPARE(till.process.exitCode(), 2);
    QCOMPARE(QString::fromUtf8(till.ReadStandardError()), QStringLiteral("%1:%2: %3\n").arg(path).arg(line).arg(reason));
    QCOMPARE(till.ReadStandardOutput(), QByteArray());
}

QTEST_GUILESS_MAIN(tst_ReplayLog)
#include "tst_replaylog.moc"
