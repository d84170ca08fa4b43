// A client's queue on the server: which bytes wait, and when it is past its
// limits. Time is given, so that every case is exact on any machine.

#include <QtTest>

#include "outputs/ClientQueue.h"

namespace {

constexpr ClientQueue::Limits Limits = ClientQueue::DefaultLimits;

QByteArray Waiting(const ClientQueue &queue)
{
    return QByteArray(queue.Front(), int(queue.Size()));
}

} // namespace

class tst_ClientQueue : public QObject
{
    Q_OBJECT
private slots:
    void overrun_data();
    void overrun();
    void belowSoftLimitStartsItsTimeAgain();
    void keepsUnsentBytesInOrder();
};

void tst_ClientQueue::overrun_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("later"); // ms after the first look
    QTest::addColumn<QString>("reason");

    const qint64 soft = Limits.softBytes;
    const qint64 hard = Limits.hardBytes;
    QTest::newRow("at the soft limit, for long") << soft << qint64(10 * Limits.softMsecs) << QString();
    QTest::newRow("over it, before its time") << soft + 1 << qint64(Limits.softMsecs - 1) << QString();
    QTest::newRow("over it, its time out")
        << soft + 1 << qint64(Limits.softMsecs)
        << QStringLiteral("%1 bytes waiting for it, over %2 for %3 ms").arg(soft + 1).arg(soft).arg(Limits.softMsecs);
    QTest::newRow("at the hard limit") << hard << qint64(0) << QString();
    QTest::newRow("over the hard limit")
        << hard + 1 << qint64(0) << QStringLiteral("%1 bytes waiting for it, limit %2").arg(hard + 1).arg(hard);
}

void tst_ClientQueue::overrun()
{
    QFETCH(qint64, bytes);
    QFETCH(qint64, later);
    QFETCH(QString, reason);

    ClientQueue queue;
    queue.Append(QByteArray(int(bytes), 'x'), 0);
    const qint64 start = 5000;
    const QString first = queue.Overrun(Limits, start);
    if (later == 0) {
        QCOMPARE(first, reason);
        return;
    }
    QCOMPARE(first, QString());
    QCOMPARE(queue.Overrun(Limits, start + later), reason);
}

// A client that caught up below the soft limit has its whole time again.
void tst_ClientQueue::belowSoftLimitStartsItsTimeAgain()
{
    ClientQueue queue;
    const int over = int(Limits.softBytes) + 1;
    queue.Append(QByteArray(over, 'x'), 0);
    QCOMPARE(queue.Overrun(Limits, 0), QString());
    queue.Consume(2);
    QCOMPARE(queue.Overrun(Limits, 5000), QString());
    queue.Append("yy", 0);
    QCOMPARE(queue.Overrun(Limits, 6000), QString());
    QCOMPARE(queue.Overrun(Limits, 6000 + Limits.softMsecs - 1), QString());
    QVERIFY(!queue.Overrun(Limits, 6000 + Limits.softMsecs).isEmpty());
}

void tst_ClientQueue::keepsUnsentBytesInOrder()
{
    ClientQueue queue;
    queue.Append("abcdef", 2); // the kernel took "ab"
    queue.Append("gh", 0);
    QCOMPARE(Waiting(queue), QByteArray("cdefgh"));
    queue.Consume(3);
    queue.Tidy();
    QCOMPARE(Waiting(queue), QByteArray("fgh"));

    // Enough sent from the front that it is dropped: what waits is the same.
    QByteArray big(100 * 1024, 'z');
    big[70 * 1024] = 'w';
    queue.Append(big, 0);
    queue.Consume(3 + 70 * 1024);
    queue.Tidy();
    QCOMPARE(queue.Size(), qint64(30 * 1024));
    QCOMPARE(Waiting(queue), 'w' + QByteArray(30 * 1024 - 1, 'z'));

    queue.Consume(queue.Size());
    queue.Tidy();
    QCOMPARE(queue.Size(), qint64(0));
    queue.Append("next", 1);
    QCOMPARE(Waiting(queue), QByteArray("ext"));
}

QTEST_GUILESS_MAIN(tst_ClientQueue)
#include "tst_clientqueue.moc"
