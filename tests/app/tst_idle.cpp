// The till at rest: started as a program of its own, with a client connected
// and no sale in progress, it must not wake up at all (no timers, no
// polling), and it must not have loaded the help window's web engine.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QtTest>

namespace {

QByteArray ProcFile(qint64 pid, const QString &name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// User plus system CPU ticks of the whole process.
qlonglong CpuTicks(qint64 pid)
{
    const QByteArray stat = ProcFile(pid, QStringLiteral("stat"));
    // The fields after the command name, which is in parentheses.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

// Context switches of every thread: each one is a wake-up.
qlonglong WakeUps(qint64 pid)
{
    qlonglong total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray status = ProcFile(pid, QStringLiteral("task/%1/status").arg(task));
        for (const QByteArray &line : status.split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return total;
}

} // namespace

class TstIdle : public QObject
{
    Q_OBJECT
private slots:
    void restsWithClientConnected();
};

void TstIdle::restsWithClientConnected()
{
#ifndef Q_OS_LINUX
    QSKIP("reads the process's counters from /proc");
#endif
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, 8081);
        QVERIFY2(!probe.waitForConnected(1000), "port 8081 is taken by another program");
    }
    QProcess till;
    till.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/tilvara"));
    till.setProcessChannelMode(QProcess::ForwardedChannels);
    till.start();
    QVERIFY(till.waitForStarted());
    const qint64 pid = till.processId();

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
    QCOMPARE(till.state(), QProcess::Running);

    const qlonglong ticks = CpuTicks(pid);
    const qlonglong wakeUps = WakeUps(pid);
    QVERIFY(ticks >= 0);
    QTest::qWait(3000);
    const qlonglong ticksSpent = CpuTicks(pid) - ticks;
    const qlonglong wokenUp = WakeUps(pid) - wakeUps;
    QVERIFY2(wokenUp == 0, qPrintable(QStringLiteral("%1 wake-ups in 3 s").arg(wokenUp)));
    QVERIFY2(ticksSpent <= 1, qPrintable(QStringLiteral("%1 CPU ticks in 3 s").arg(ticksSpent)));
    QCOMPARE(client.state(), QAbstractSocket::ConnectedState);

    QVERIFY(!ProcFile(pid, QStringLiteral("maps")).contains("libQt5WebKit"));

    till.terminate();
    QVERIFY(till.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TstIdle)
#include "tst_idle.moc"
