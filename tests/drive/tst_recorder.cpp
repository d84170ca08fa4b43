// The recorder, tested in this process on the real window, clicked as a
// person clicks it, and its recording replayed to the same bytes; and the
// file it keeps when the till ends before the first action.

#include <QAbstractButton>
#include <QRegularExpression>
#include <QTableView>
#include <QtTest>

#include "app/MainWindow.h"
#include "drive/Recorder.h"
#include "drive/ScriptRunner.h"
#include "drive/TillScript.h"
#include "pos/POSController.h"
#include "pos/TCPOutput.h"
#include "tests/drive/DriveTill.h"
#include "tests/shared/Clicks.h"
#include "tests/shared/StreamTexts.h"

class tst_Recorder : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void recordedClicksReplayToTheSameBytes();
    void recordingKeepsItsFileUntilTheFirstAction();
    void recordingReplacesOrAppends_data();
    void recordingReplacesOrAppends();

private:
    QTemporaryDir runtimeDir;
};

void tst_Recorder::init()
{
    PrepareRuntime(runtimeDir);
}

void tst_Recorder::recordedClicksReplayToTheSameBytes()
{
    const QString path = runtimeDir.filePath(QStringLiteral("recorded.till"));
    QByteArray live;
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Recorder recorder(path, false);
        const std::optional<Failure> failure = recorder.Open();
        QVERIFY2(!failure, failure ? qPrintable(failure->strLine) : "");
        recorder.Watch(window.Handle());
        StreamClient client(Port);
        const TCPOutput *output = window.findChild<POSController *>()->Output();
        QTRY_COMPARE(output->ClientCount(), 1);
        QTableView *ticket = window.findChild<QTableView *>();
        const auto click = [&window](const char *label) {
            QAbstractButton *button = FindButton(window, QLatin1String(label));
            QVERIFY2(button, label);
            QTest::mouseClick(button, Qt::LeftButton);
        };

        click("Delete"); // nothing selected: nothing happens
        QVERIFY(ClickKeys(window, QStringLiteral("3")));
        click("Drinks");
        click("Coffee");
        // 10^15, then a key the keypad refuses: a replay must not try it.
        QVERIFY(ClickKeys(window, QStringLiteral("100000000000000")));
        click("0");
        click("7");
        click("Lunch");
        click("Pizza");
        QTest::qWait(300);
        click("Others");
        click("Sundae");
        QVERIFY(ClickRow(*ticket, 1));
        click("Delete");
        QVERIFY(ClickKeys(window, QStringLiteral("2")));
        click("Cash"); // short
        click("Clear");
        click("3");
        click("00");
        click("<-");
        click("Cash");
        click("Drinks");
        click("Tea");
        click("Cancel");
        click("Beer");
        click("Cash");
        const QByteArray pizza = Line("Pizza", 1000000000000000, 6000000000000000);
        const QByteArray expected = StartLine + Line("Coffee", 3, 15) + pizza + Line("Sundae", 1, 12) + "(Delete) "
            + pizza + Totals(27, 30, 3) + StartLine + Line("Tea", 1, 5) + CancelLine + StartLine
            + Line("Beer", 1, 6) + Totals(6, 6, 0);
        QTRY_COMPARE(client.received, expected);
        live = client.received;
    }

    QFile recorded(path);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    const QByteArray script = recorded.readAll();
    const QRegularExpressionMatch pause =
        QRegularExpression(QStringLiteral("item Pizza\nwait (\\d+)ms\nitem Sundae\n")).match(QString::fromUtf8(script));
    QVERIFY2(pause.hasMatch() && pause.captured(1).toInt() >= 300, script.constData());
    // The short cash is kept, as a refusal that the replay expects.
    QCOMPARE(script.count("\nrefused cash\n"), 1);
    // It starts with the first action, not with the time before it.
    QVERIFY2(script.split('\n').value(1) == "type 3", script.constData());

    ScriptLines steps;
    const std::optional<Failure> failure = LoadScript(path, steps);
    QVERIFY2(!failure, qPrintable(failure ? failure->strLine : QString()));
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    StreamClient client(Port);
    QTRY_COMPARE(window.findChild<POSController *>()->Output()->ClientCount(), 1);
    auto *runner = new ScriptRunner(window.Handle(), 1.0);
    bool done = false;
    QElapsedTimer replay;
    replay.start();
    runner->Queue(steps, [&done] { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    // The waits are kept: the recorded pause at least.
    QVERIFY(replay.elapsed() >= 300);
    QTRY_COMPARE(client.received.size(), live.size());
    QCOMPARE(client.received, live);
}

// A till that ends before its first action, here one with no display to
// show the window on, leaves an existing recording as it was.
void tst_Recorder::recordingKeepsItsFileUntilTheFirstAction()
{
    const QString path = runtimeDir.filePath(QStringLiteral("lunch.till"));
    const QByteArray before = "# an earlier recording\ntype 2\nitem Coffee\nwait 1200ms\ncash\n";
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(before) == before.size());
    }
    TillProcess till(runtimeDir.path());
    QVERIFY(till.Run({QStringLiteral("--record"), path}));
    QCOMPARE(till.process.exitCode(), 1);
    // What the first action would do, then why there is none.
    const QList<QByteArray> said = till.ReadStandardError().split('\n');
    QCOMPARE(said.value(0), "tilvara: --record: '" + QFile::encodeName(path) + "' holds " + QByteArray::number(before.size())
                                + " bytes, which the first action replaces (--record-append adds to them instead)");
    QVERIFY2(said.value(1).startsWith("tilvara: no display"), "not the line on the display");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

// --record says at start that it will replace what an existing file holds,
// and does so at the first action; --record-append adds the recording after
// it, as a script that still replays.
void tst_Recorder::recordingReplacesOrAppends_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("before"); // null: no file
    QTest::addColumn<QByteArray>("said");   // %PATH: the file's path
    QTest::addColumn<QByteArray>("after");  // %REC: the recording
    const QByteArray earlier = "# an earlier recording\nitem Tea\ncancel\n";
    QTest::newRow("record over an earlier recording")
        << "--record" << earlier
        << QByteArray("tilvara: --record: '%PATH' holds 39 bytes, which the first action replaces (--record-append "
                      "adds to them instead)\n")
        << QByteArray("%REC");
    QTest::newRow("record, a new file") << "--record" << QByteArray() << QByteArray() << QByteArray("%REC");
    QTest::newRow("record, an empty file") << "--record" << QByteArray("") << QByteArray() << QByteArray("%REC");
    QTest::newRow("record-append after an earlier recording")
        << "--record-append" << earlier << QByteArray() << earlier + "%REC";
    QTest::newRow("record-append, a new file") << "--record-append" << QByteArray() << QByteArray() << QByteArray("%REC");
}

void tst_Recorder::recordingReplacesOrAppends()
{
    QFETCH(QString, option);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, said);
    QFETCH(QByteArray, after);
    const QString path = runtimeDir.filePath(QStringLiteral("lunch.till"));
    QFile::remove(path);
    if (!before.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(before) == before.size());
    }
    const QString sale = WriteFile(runtimeDir, QStringLiteral("sale.till"), "type 2\nitem Coffee\ncash\n");
    TillProcess till(runtimeDir.path(), TillProcess::Display::Offscreen);
    QVERIFY(till.Run({QStringLiteral("--no-listen"), QStringLiteral("--udp"), QStringLiteral("127.0.0.1:9"),
                      QStringLiteral("--script"), sale, QStringLiteral("--exit"), option, path}));
    QCOMPARE(till.process.exitCode(), 0);
    QByteArray standardError = till.ReadStandardError();
    standardError.replace("tilvara: --udp 127.0.0.1:9: sending\n", "");
    QCOMPARE(standardError, said.replace("%PATH", QFile::encodeName(path)));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The real pauses between the actions vary from run to run.
    QByteArray recorded;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.startsWith("wait "))
            recorded += line + '\n';
    recorded.chop(1);
    const QByteArray recording = "# A till script recorded by tilvara --record; replay it with tilvara --script FILE\n"
                                 "type 2\nitem Coffee\ncash\n";
    QCOMPARE(recorded, after.replace("%REC", recording));
    ScriptLines lines;
    const std::optional<Failure> failure = LoadScript(path, lines);
    QVERIFY2(!failure, qPrintable(failure ? failure->strLine : QString()));
}

QTEST_MAIN(tst_Recorder)
#include "tst_recorder.moc"
