#include "tests/shared/FreePort.h"
#include "tests/shared/TillProcess.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A real syslog-ng of the test's own: a TCP network() source on a loopback
// port that takes each line whole (flags(no-parse)), and a file of the
// messages, one a line. It can be stopped and started again on the same,
// reclaimable port.
class SyslogReceiver
{
public:
    SyslogReceiver()
        : port(ReclaimablePort())
    {
    }
    ~SyslogReceiver() { Stop(); }

    // False, with the reason in error, when it does not come up.
    bool Start()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("syslog-ng"), {QStringLiteral("/usr/sbin")});
        if (program.isEmpty()) {
            error = QStringLiteral("no syslog-ng (Debian's syslog-ng-core; ./test.sh installs it)");
            return false;
        }
        QFile config(folder.filePath(QStringLiteral("syslog-ng.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write("@version: 3.38\n"
                     "options { flush-lines(0); };\n"
                     "source s_till { network(ip(\"127.0.0.1\") port(" + QByteArray::number(port)
                     + ") transport(\"tcp\") flags(no-parse)); };\n"
                       "destination d_file { file(\"" + Messages().toUtf8() + "\" template(\"${MSG}\\n\")); };\n"
                       "log { source(s_till); destination(d_file); };\n");
        config.close();
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, {QStringLiteral("-F"), QStringLiteral("--no-caps"), QStringLiteral("-f"), config.fileName(),
                                QStringLiteral("-R"), folder.filePath(QStringLiteral("persist")), QStringLiteral("-p"),
                                folder.filePath(QStringLiteral("pid")), QStringLiteral("-c"),
                                folder.filePath(QStringLiteral("ctl"))});
        // Listening once a connection is taken; an empty one is no message.
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && process.state() != QProcess::NotRunning) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            if (probe.waitForConnected(200))
                return true;
            QTest::qWait(50);
        }
        error = QStringLiteral("syslog-ng did not listen on port %1: %2").arg(port).arg(QString::fromUtf8(process.readAll()));
        return false;
    }
    void Stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished(5000);
    }
    QString Messages() const { return folder.filePath(QStringLiteral("messages.txt")); }
    QByteArray Received() const
    {
        QFile file(Messages());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir folder;
    QProcess process;
    const quint16 port;
    QString error;
};

// The lines of the stream that have text: a log collector takes an empty
// line for no message at all.
QByteArray LinesWithText(const QByteArray &stream)
{
    QByteArray lines;
    for (const QByteArray &line : stream.split('\n'))
        if (!line.isEmpty())
            lines += line + '\n';
    return lines;
}

QList<QJsonObject> LogRecords(const QString &path)
{
    QFile file(path);
    QList<QJsonObject> records;
    if (!file.open(QIODevice::ReadOnly))
        return records;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty())
            records << QJsonDocument::fromJson(line).object();
    return records;
}

} // namespace

// A receiver that the till connects to, restarted while the stream flows.
class tst_ReceiverRestart : public QObject
{
    Q_OBJECT
private slots:
    void syslogRestartLosesNoLine();
};

// syslog-ng stopped for 3 s in the middle of a paced autopilot run: every
// line of the stream reaches it once, in order, and the log counts what was
// held for it meanwhile.
void tst_ReceiverRestart::syslogRestartLosesNoLine()
{
    SyslogReceiver receiver;
    QVERIFY2(receiver.Start(), qPrintable(receiver.error));
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("till.jsonl"));
    TillProcess till({}, TillProcess::Display::Offscreen);
    // 40 sales a minute: the autopilot's actions are at least 115 ms apart.
    till.Start({QStringLiteral("--no-listen"), QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(receiver.port),
                QStringLiteral("--autopilot"), QStringLiteral("--seed"), QStringLiteral("27"), QStringLiteral("--rate"),
                QStringLiteral("40"), QStringLiteral("--sales"), QStringLiteral("8"), QStringLiteral("--exit"),
                QStringLiteral("--log"), log});

    QTRY_VERIFY_WITH_TIMEOUT(receiver.Received().contains("Transaction Finish"), 20000);
    // Stopped just after a line has come, so that none is on its way in the
    // kernel when it closes: that one a receiver's end would lose for good.
    const int had = receiver.Received().size();
    QDeadlineTimer deadline(10000);
    while (receiver.Received().size() == had && !deadline.hasExpired())
        QTest::qWait(2);
    QVERIFY2(receiver.Received().size() > had, "no line came in 10 s after the first sale");
    receiver.Stop();
    QTest::qWait(3000); // the restart's outage
    QVERIFY2(till.process.state() == QProcess::Running, "the run ended before the receiver was back");
    QVERIFY2(receiver.Start(), qPrintable(receiver.error));
    QVERIFY2(till.Ended(60000), "the till did not end after its 8 sales");
    QCOMPARE(till.process.exitCode(), 0);

    QByteArray stream;
    QList<QJsonObject> held;
    for (const QJsonObject &record : LogRecords(log)) {
        if (record.value("event") == QLatin1String("write"))
            stream += record.value("bytes").toString().toUtf8();
        if (record.value("event") == QLatin1String("held"))
            held << record;
    }
    QCOMPARE(stream.count("Transaction Start"), 8);
    QTRY_COMPARE_WITH_TIMEOUT(receiver.Received().size(), LinesWithText(stream).size(), 10000);
    QCOMPARE(receiver.Received(), LinesWithText(stream));
    QCOMPARE(held.size(), 1);
    QCOMPARE(held.first().value("target").toString(), QStringLiteral("--connect 127.0.0.1:%1").arg(receiver.port));
    // 3 s of a sale every 1.5 s: several writes, and nothing dropped.
    QVERIFY2(held.first().value("messages").toInt() >= 5, qPrintable(QJsonDocument(held.first()).toJson()));
    QCOMPARE(held.first().value("dropped").toInt(), 0);
    const QByteArray stderrText = till.ReadStandardError();
    QVERIFY2(stderrText.contains(": connection lost: closed by the receiver\n"), stderrText.constData());
    QCOMPARE(stderrText.count(": connected\n"), 2);
}

QTEST_GUILESS_MAIN(tst_ReceiverRestart)
#include "tst_receiverrestart.moc"
