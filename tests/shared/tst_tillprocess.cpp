// The fixture's own promise that every test's end rests on: whatever its
// child does with SIGTERM, Stop() leaves no process behind and says how it
// went.

#include <QtTest>

#include "tests/shared/TillProcess.h"

class tst_TillProcess : public QObject
{
    Q_OBJECT
private slots:
    void stopIsBounded_data();
    void stopIsBounded();
};

void tst_TillProcess::stopIsBounded_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("endsOnTerm");
    // exec: the shell's pid is the sleeper's, and a SIGTERM ignored before
    // exec stays ignored after it.
    QTest::newRow("ends on SIGTERM") << QStringLiteral("echo started; exec sleep 600") << true;
    QTest::newRow("ignores SIGTERM") << QStringLiteral("trap '' TERM; echo started; exec sleep 600") << false;
}

void tst_TillProcess::stopIsBounded()
{
    QFETCH(QString, script);
    QFETCH(bool, endsOnTerm);
    TillProcess child;
    child.SetProgram(QStringLiteral("/bin/sh"));
    child.Start({QStringLiteral("-c"), script});
    QByteArray said;
    QTRY_COMPARE_WITH_TIMEOUT(said += child.ReadStandardOutput(), QByteArray("started\n"), 20000);
    QCOMPARE(child.Stop(500), endsOnTerm);
    QCOMPARE(child.process.state(), QProcess::NotRunning);
    QCOMPARE(child.process.exitStatus(), QProcess::CrashExit);
}

QTEST_GUILESS_MAIN(tst_TillProcess)
#include "tst_tillprocess.moc"
