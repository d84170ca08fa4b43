// The control channel driven as a test suite drives it: a whole file of
// actions piped in at once, through socat, far ahead of its answers. Every
// line is answered, in its order, and the till holds no more for the client
// than its bound, however long the file.

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/shared/ProcessFigures.h"
#include "tests/shared/TillProcess.h"

namespace {

// No stream port; the datagrams go to the discard port on loopback.
const QStringList NoStream = {QStringLiteral("--no-listen"), QStringLiteral("--udp"), QStringLiteral("127.0.0.1:9")};

// Sales of 1 to 3 items, each with a delete the till refuses, naming how
// many rows the ticket has: answers out of their order do not match. On a
// store, prefix names the lane; lane 2's sales are a row longer than lane
// 1's in their turn, so that an answer of one lane for the other's differs.
void AddSales(int sale, const QByteArray &prefix, int extra, QByteArray &lines, QByteArray &answers)
{
    const int items = sale % 3 + 1 + extra;
    for (int i = 0; i < items; ++i) {
        lines += prefix + (i % 2 ? "item Tea\n" : "item Coffee\n");
        answers += "ok\n";
    }
    lines += prefix + "delete 9\n";
    answers += "refused: no ticket row 9 (the ticket has " + QByteArray::number(items) + ")\n";
    lines += prefix + "cash\n";
    answers += "ok\n";
}

} // namespace

class tst_ControlPipeline : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pipedFileGetsEveryAnswerInOrder_data();
    void pipedFileGetsEveryAnswerInOrder();

private:
    QTemporaryDir runtimeDir;
};

void tst_ControlPipeline::initTestCase()
{
    QVERIFY(runtimeDir.isValid());
    QVERIFY(QFile::setPermissions(runtimeDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void tst_ControlPipeline::pipedFileGetsEveryAnswerInOrder_data()
{
    QTest::addColumn<int>("lanes");
    QTest::addColumn<int>("lines");
    QTest::newRow("a till alone, 100,000 lines") << 1 << 100000;
    QTest::newRow("a store of 2 lanes, 100,000 lines") << 2 << 100000;
}

void tst_ControlPipeline::pipedFileGetsEveryAnswerInOrder()
{
    QFETCH(int, lanes);
    QFETCH(int, lines);
    QByteArray sent;
    QByteArray expected;
    for (int sale = 0; sent.count('\n') < lines; ++sale) {
        if (lanes == 1)
            AddSales(sale, {}, 0, sent, expected);
        else
            for (int lane = 1; lane <= lanes; ++lane)
                AddSales(sale, "lane " + QByteArray::number(lane) + ' ', lane - 1, sent, expected);
    }
    const QString file = runtimeDir.filePath(QStringLiteral("actions.till"));
    QFile actions(file);
    QVERIFY(actions.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(actions.write(sent), qint64(sent.size()));
    actions.close();

    TillProcess till(runtimeDir.path());
    QStringList arguments = QStringList{QStringLiteral("--control"), QStringLiteral("--speed"), QStringLiteral("0")} + NoStream;
    if (lanes > 1)
        arguments += {QStringLiteral("--lanes"), QString::number(lanes)};
    till.Start(arguments);
    QByteArray standardError;
    QTRY_VERIFY2_WITH_TIMEOUT((standardError += till.ReadStandardError()).contains("control channel on"),
                              qPrintable("the till did not open its channel; it said: " + standardError), 20000);
    const qint64 before = RssKiB(till.Pid());

    // socat gives up on the answers 60 s after its input ended; the till
    // ends the connection as soon as they are out.
    QProcess socat;
    socat.setStandardInputFile(file);
    socat.start(QStringLiteral("socat"), {QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-"),
                                          QStringLiteral("UNIX-CONNECT:") + runtimeDir.filePath(QStringLiteral("tilvara-control"))});
    QVERIFY2(socat.waitForStarted(), "socat (Debian's package socat) is not installed");
    QVERIFY2(socat.waitForFinished(240000), "socat did not end within 240 s of its start");
    const QByteArray answers = socat.readAllStandardOutput();
    const qint64 peak = PeakRssKiB(till.Pid());
    QCOMPARE(socat.exitCode(), 0);
    QCOMPARE(answers.count('\n'), expected.count('\n'));
    QVERIFY(answers == expected);
    // Lines held back wait in the kernel, not in the till: its memory grew
    // by little more than its bound of lines ahead, not by the file.
    if (MemoryComparable)
        QVERIFY2(peak - before < 12 * 1024, qPrintable(QStringLiteral("resident memory %1 KiB before the file, at most "
                                                                     "%2 KiB while the file of %3 bytes was done")
                                                           .arg(before)
                                                           .arg(peak)
                                                           .arg(sent.size())));
    QVERIFY(till.Stop(20000));
    standardError += till.ReadStandardError();
    QVERIFY2(!standardError.contains("dropped"), standardError.constData());
}

QTEST_GUILESS_MAIN(tst_ControlPipeline)
#include "tst_controlpipeline.moc"
