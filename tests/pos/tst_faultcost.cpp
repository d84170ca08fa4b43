// Faults on purpose cost a client no more than a slow reader does: what a
// delay, a stall or a split's later pieces hold for a client counts against
// its limits, so the till's memory stays within the documented figure for
// each client, and a client that reads everything still gets its whole
// stream, true bytes and planned faults. The clients are real socat
// processes that write what they read to files; the till's server is this
// process, whose resident memory is the till's.

#include "faults/FaultPlan.h"
#include "faults/FaultStream.h"
#include "pos/TCPOutput.h"

#include "tests/shared/FileLines.h"
#include "tests/shared/ProcessFigures.h"
#include "tests/shared/RawClient.h"
#include "tests/shared/RawSockets.h"
#include "tests/shared/StreamTexts.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Of the true stream, for every client: far more than the bound of all of
// them together, so that a till that held a client's stream would show.
constexpr qint64 StreamBytes = 2 * 1024 * 1024;
constexpr quint64 Seed = 11;

// The writes of a round, the same each time they are made: a sale a write,
// as a driver at full speed joins its texts.
QList<QByteArray> Round(int round)
{
    QList<QByteArray> writes;
    for (int sale = 0; sale < 100; ++sale) {
        const qulonglong qty = qulonglong(1 + (round + sale) % 9);
        writes << StartLine + Line("Coffee", qty, qty * 5) + Line("Tea", 2, 6) + Totals(qty * 5 + 6, 100, 100 - qty * 5 - 6);
    }
    return writes;
}

FaultSettings Settings(const QString &strList)
{
    FaultSettings settings;
    const QString reason = ParseFaultRules(strList, settings.rules);
    if (!reason.isEmpty())
        qFatal("%s", qPrintable(reason));
    settings.Seed = Seed;
    return settings;
}

// What the client of the ordinal is to get of the writes, up to its reset.
QByteArray Planned(const FaultSettings &settings, int Ordinal, const QString &strAddress, int rounds)
{
    FaultStream stream(settings, FaultOutput::Tcp, Ordinal, strAddress);
    QByteArray planned;
    for (int round = 0; round < rounds; ++round) {
        for (const QByteArray &write : Round(round)) {
            const FaultPlan plan = stream.Plan(write);
            planned += plan.Bytes();
            if (plan.Resets())
                return planned;
        }
    }
    return planned;
}

} // namespace

class tst_FaultCost : public QObject
{
    Q_OBJECT
private slots:
    void eachKindKeepsTheBound_data();
    void eachKindKeepsTheBound();
};

void tst_FaultCost::eachKindKeepsTheBound_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("clients");
    QTest::addColumn<bool>("blRead");
    // The reason each client leaves for; empty: none leaves before the end,
    // and each gets its whole stream.
    QTest::addColumn<QString>("left");

    const QString limit = QStringLiteral("queue limit");
    QTest::newRow("split") << "split=1" << 10 << true << QString();
    QTest::newRow("delay, longer than the limits wait") << "delay=1:3600s" << 10 << true << limit;
    QTest::newRow("stall, longer than the limits wait") << "stall=1:3600s" << 10 << true << limit;
    QTest::newRow("reset") << "reset=1" << 10 << true << "reset on purpose (--faults)";
    QTest::newRow("duplicate") << "duplicate=1" << 10 << true << QString();
    QTest::newRow("drop") << "drop=1" << 10 << true << QString();
    QTest::newRow("garble") << "garble=1" << 10 << true << QString();
    QTest::newRow("line-end") << "line-end=1" << 10 << true << QString();
    QTest::newRow("every kind that keeps a client, clients that never read")
        << "split=1,delay=1:3600s,stall=1:3600s,duplicate=1,garble=1,line-end=1" << 200 << false << limit;
}

void tst_FaultCost::eachKindKeepsTheBound()
{
    QFETCH(QString, list);
    QFETCH(int, clients);
    QFETCH(bool, blRead);
    QFETCH(QString, left);

    const FaultSettings settings = Settings(list);
    TCPOutput out(nullptr, QHostAddress(QHostAddress::LocalHost), 0);
    out.SetFaults(settings, {});
    QVERIFY(out.Listen());
    QSignalSpy connected(&out, &TCPOutput::ClientConnected);
    QSignalSpy gone(&out, &TCPOutput::ClientDisconnected);

    // One at a time, so that each one's ordinal is its place here.
    QTemporaryDir folder;
    std::vector<std::unique_ptr<QProcess>> readers;
    RawSockets silent;
    for (int i = 0; i < clients; ++i) {
        if (blRead) {
            readers.push_back(std::make_unique<QProcess>());
            readers.back()->start(QStringLiteral("socat"),
                                  {QStringLiteral("-u"), QStringLiteral("TCP:127.0.0.1:%1").arg(out.ServerPort()),
                                   QStringLiteral("CREATE:") + folder.filePath(QString::number(i))});
        } else {
            silent.fds.push_back(RawConnect(out.ServerPort(), 4096));
        }
        QTRY_COMPARE_WITH_TIMEOUT(connected.size(), i + 1, 10000);
    }
    QStringList addresses;
    for (const QList<QVariant> &client : connected)
        addresses << client[0].toString();

    const qint64 memoryBefore = RssKiB(QCoreApplication::applicationPid());
    qint64 memoryMost = memoryBefore;
    qint64 sent = 0;
    int rounds = 0;
    while (sent < StreamBytes && gone.size() < clients) {
        for (const QByteArray &write : Round(rounds)) {
            out.Broadcast(write);
            sent += write.size();
        }
        ++rounds;
        // The readers keep up: each round waits, for a while, until what
        // waits for every client is small.
        QElapsedTimer waited;
        waited.start();
        const auto drained = [&] {
            for (const QString &address : addresses) {
                if (out.QueuedBytes(quint16(address.section(QLatin1Char(':'), -1).toUInt())) > 16 * 1024)
                    return false;
            }
            return true;
        };
        do
            QTest::qWait(blRead ? 1 : 0);
        while (blRead && !drained() && waited.elapsed() < 50);
        memoryMost = qMax(memoryMost, RssKiB(QCoreApplication::applicationPid()));
    }
    const int goneBeforeEnd = int(gone.size());
    QStringList reasons;
    for (const QList<QVariant> &client : gone)
        reasons << client[1].toString();
    out.Finish(1500);
    qInfo("%d rounds, %lld bytes of the true stream to %d clients: the till's memory %lld KiB before, at most %lld KiB",
          rounds, sent, clients, memoryBefore, memoryMost);

    if (MemoryComparable) {
        // The figure for one client, and room for the allocator's own.
        const qint64 memoryBound = clients * ClientQueue::DefaultLimits.hardBytes / 1024 * 5 / 4 + 8192;
        QVERIFY2(memoryMost - memoryBefore <= memoryBound,
                 qPrintable(QStringLiteral("the till's memory grew by %1 KiB, over %2 KiB")
                                .arg(memoryMost - memoryBefore)
                                .arg(memoryBound)));
    }

    QCOMPARE(reasons, left.isEmpty() ? QStringList() : QVector<QString>(clients, left).toList());
    QCOMPARE(goneBeforeEnd, int(reasons.size()));
    for (int i = 0; i < int(readers.size()); ++i) {
        // One that ended while the event loop ran is done already.
        QProcess &reader = *readers[size_t(i)];
        QVERIFY2(reader.state() == QProcess::NotRunning || reader.waitForFinished(10000),
                 "a reader did not see its stream end");
        const QByteArray received = FileText(folder.filePath(QString::number(i)));
        const QByteArray planned = Planned(settings, i, addresses[i], rounds);
        if (left.isEmpty()) {
            QVERIFY2(received == planned, qPrintable(QStringLiteral("client %1 got %2 bytes, planned %3")
                                                         .arg(i)
                                                         .arg(received.size())
                                                         .arg(planned.size())));
        } else {
            QVERIFY2(planned.startsWith(received),
                     qPrintable(QStringLiteral("client %1 got %2 bytes that were not planned so").arg(i).arg(received.size())));
        }
    }
}

QTEST_GUILESS_MAIN(tst_FaultCost)
#include "tst_faultcost.moc"
