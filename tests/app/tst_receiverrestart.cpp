#include "tests/shared/LogCollector.h"
#include "tests/shared/LogRecords.h"
#include "tests/shared/ReadmeBlock.h"
#include "tests/shared/TillProcess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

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
    // syslog-ng as the README's recipe sets it up: every line whole, the
    // empty ones too, into a file of the messages alone.
    LogCollector receiver(LogCollector::Program::SyslogNg);
    QString error;
    const QByteArray statements = ReadmeBlock(QStringLiteral("syslog-ng.conf"),
                                              {{"5140", QByteArray::number(receiver.Port())}, {"/var/log/tilvara.log", receiver.Messages().toUtf8()}},
                                              error);
    QVERIFY2(!statements.isEmpty(), qPrintable(error));
    QVERIFY2(receiver.Start(statements), qPrintable(receiver.Error()));
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("till.jsonl"));
    TillProcess till({}, TillProcess::Display::Offscreen);
    // 40 sales a minute: the autopilot's actions are at least 115 ms apart.
    till.Start({QStringLiteral("--no-listen"), QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(receiver.Port()),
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
    QVERIFY2(receiver.Start(), qPrintable(receiver.Error()));
    QVERIFY2(till.Ended(60000), "the till did not end after its 8 sales");
    QCOMPARE(till.process.exitCode(), 0);

    const QByteArray stream = LoggedStream(log);
    const QList<QJsonObject> held = LogRecords(log, QStringLiteral("held"));
    QCOMPARE(stream.count("Transaction Start"), 8);
    QTRY_COMPARE_WITH_TIMEOUT(receiver.Received(), stream, 10000);
    QCOMPARE(held.size(), 1);
    QCOMPARE(held.first().value("target").toString(), QStringLiteral("--connect 127.0.0.1:%1").arg(receiver.Port()));
    // 3 s of a sale every 1.5 s: several writes, and nothing dropped.
    QVERIFY2(held.first().value("messages").toInt() >= 5, qPrintable(QJsonDocument(held.first()).toJson()));
    QCOMPARE(held.first().value("dropped").toInt(), 0);
    const QByteArray stderrText = till.ReadStandardError();
    QVERIFY2(stderrText.contains(": connection lost: closed by the receiver\n"), stderrText.constData());
    QCOMPARE(stderrText.count(": connected\n"), 2);
}

QTEST_GUILESS_MAIN(tst_ReceiverRestart)
#include "tst_receiverrestart.moc"
