// The till at rest: started as a program of its own, with a client connected
// and no sale in progress, it must not wake up at all (no timers, no
// polling), and it must not have loaded the help window's web engine.

#include <QTcpSocket>
#include <QtTest>

#include "tests/shared/FreePort.h"
#include "tests/shared/ProcessFigures.h"
#include "tests/shared/TillProcess.h"

class tst_Idle : public QObject
{
    Q_OBJECT
private slots:
    void restsWithClientConnected();
};

void tst_Idle::restsWithClientConnected()
{
    const QString taken = FixedPortTaken(8081);
    QVERIFY2(taken.isEmpty(), qPrintable(taken));
    TillProcess till({}, TillProcess::Display::Inherited);
    till.Start({});
    QVERIFY(till.process.waitForStarted());
    const qint64 pid = till.Pid();

    QTcpSocket client;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&client] {
            client.abort();
            client.connectToHost(QHostAddress::LocalHost, 8081);
            return client.waitForConnected(200);
        }(),
        20000);
    // Time for the till to accept the client and for its window to settle.
    QTest::qWait(1000);
    QCOMPARE(till.process.state(), QProcess::Running);

    const qlonglong ticks = CpuTicks(pid);
    const qlonglong wakeUps = WakeUps(pid);
    QVERIFY(ticks >= 0);
    QTest::qWait(3000);
    const qlonglong ticksSpent = CpuTicks(pid) - ticks;
    const qlonglong wokenUp = WakeUps(pid) - wakeUps;
    QVERIFY2(wokenUp == 0, qPrintable(QStringLiteral("%1 wake-ups in 3 s").arg(wokenUp)));
    QVERIFY2(ticksSpent <= 1, qPrintable(QStringLiteral("%1 CPU ticks in 3 s").arg(ticksSpent)));
    QCOMPARE(client.state(), QAbstractSocket::ConnectedState);

    QVERIFY(!WebEngineLoaded(pid));

    QVERIFY(till.Stop(10000));
}

QTEST_GUILESS_MAIN(tst_Idle)
#include "tst_idle.moc"
