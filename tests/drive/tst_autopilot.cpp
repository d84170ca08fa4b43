// The autopilot, run as the real program without a display: the same seed
// gives the same stream, every sale on it adds up, and each of its actions
// has its outcome in the log.

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

#include "tests/drive/DriveTill.h"

namespace {

// The tests start the till as a child process and judge it from outside, by the bytes on its
// stream and the records in its log. For the first, a lambda collects one run's stream; CheckSales
// then replays that text, tracking whether a sale is open and its running sum, and tallies what it
// met in SaleFigures. The tallies show that the seed really led to cancels, deletes and both kinds
// of payment. QVERIFY and QCOMPARE return only from the function they stand in, so a caller must
// ask whether a helper failed.
struct SaleFigures {
    int sales = 0, canceled = 0, deletes = 0, typedQuantities = 0, exact = 0, over = 0;
};

// Walks the stream sale by sale and checks each one's sums: the item lines
// less the delete lines make the total, and paid less total is the balance.
// A failed check fails the calling test function.
void CheckSales(const QByteArray &stream, SaleFigures &figures)
{
    // Group 4 is the amount of the whole line, not a unit price: "Coffee x 2" with $10 adds 10,
    // not 20.
    static const QRegularExpression itemLine(QStringLiteral("^(\\(Delete\\) )?(.+) x (\\d+)\\t\\t\\t\\t\\$(\\d+)$"));
    const QList<QByteArray> lines = stream.split('\n');
    qulonglong sum = 0;
    bool open = false;
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]);
        if (line == QLatin1String("Tavro Transaction Start")) {
            QVERIFY2(!open, qPrintable(QStringLiteral("line %1: a sale starts inside a sale").arg(i + 1)));
            open = true;
            sum = 0;
            ++figures.sales;
        } else if (const QRegularExpressionMatch item = itemLine.match(line); item.hasMatch()) {
            QVERIFY(open);
            const qulonglong total = item.captured(4).toULongLong();
            if (item.capturedLength(1) > 0) {
                // The sum is unsigned, so deleting more than was rung up wraps to a huge number
                // instead of going negative.
                sum -= total;
                ++figures.deletes;
            } else {
                sum += total;
                figures.typedQuantities += item.captured(3) != QLatin1String("1");
            }
        } else if (line == QLatin1String("=== CANCEL ===")) {
            QVERIFY(open);
            open = false;
            ++figures.canceled;
        } else if (line.isEmpty() && i + 5 < lines.size() && lines[i + 1].startsWith("Total:")) {
            // The closing block is six lines: the empty one at i, total, paid and balance at i + 1
            // to i + 3, one not looked at, and the finish at i + 5. A block cut short fails the
            // bound above and ends in the last branch.
            QVERIFY(open);
            const qulonglong total = lines[i + 1].mid(lines[i + 1].indexOf('$') + 1).toULongLong();
            const qulonglong paid = lines[i + 2].mid(lines[i + 2].indexOf('$') + 1).toULongLong();
            const qulonglong balance = lines[i + 3].mid(lines[i + 3].indexOf('$') + 1).toULongLong();
            QVERIFY2(total == sum, qPrintable(QStringLiteral("sale %1: total %2, lines %3").arg(figures.sales).arg(total).arg(sum)));
            // Paid 3 on a total of 10 would wrap in the subtraction, so paid >= total is checked
            // as well.
            QVERIFY2(paid - total == balance && paid >= total, qPrintable(QStringLiteral("sale %1").arg(figures.sales)));
            QCOMPARE(lines[i + 5], QByteArray("Transaction Finish"));
            (balance == 0 ? figures.exact : figures.over) += 1;
            open = false;
            // The loop's own step then passes the finish line.
            i += 5;
        } else {
            // Splitting a stream that ends in a line end leaves one empty last element; any other
            // unknown line fails.
            QVERIFY2(line.isEmpty() && i == lines.size() - 1, qPrintable(QStringLiteral("line %1: %2").arg(i + 1).arg(line)));
        }
    }
    QVERIFY(!open);
}

} // namespace

class tst_Autopilot : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void autopilotIsReproducibleAndAddsUp();
    void autopilotOutcomesAreLogged();

private:
    // One folder serves both tests, so files of one are still there for the next.
    QTemporaryDir runtimeDir;
};

void tst_Autopilot::init()
{
    PrepareRuntime(runtimeDir);
}

void tst_Autopilot::autopilotIsReproducibleAndAddsUp()
{
    const auto run = [this](const char *seed, QByteArray &stream) {
        TillProcess till(runtimeDir.path());
        till.Start({QStringLiteral("--autopilot"), QStringLiteral("--seed"), QLatin1String(seed),
                                   QStringLiteral("--sales"), QStringLiteral("60"), QStringLiteral("--speed"),
                                   QStringLiteral("0"), QStringLiteral("--exit"), QStringLiteral("--wait-clients"),
                                   QStringLiteral("1")});
        const std::unique_ptr<StreamClient> client = Connect();
        QVERIFY(client);
        // Once the process has exited its end of the connection is closed, so reading to the end
        // can finish.
        QVERIFY(till.process.waitForFinished(60000));
        QCOMPARE(till.process.exitCode(), 0);
        QVERIFY(ReadToEnd(*client));
        stream = client->received;
    };
    QByteArray first, second, other;
    run("42", first);
    run("42", second);
    run("43", other);
    QCOMPARE(second, first);
    // A till that ignored its seed would pass the comparison above but not this one.
    QVERIFY(other != first);

    for (const QByteArray *stream : {&first, &other}) {
        SaleFigures figures;
        CheckSales(*stream, figures);
        if (QTest::currentTestFailed())
            return;
        // Canceled sales count here too, and an empty stream, which passes CheckSales, is caught.
        QCOMPARE(figures.sales, 60);
        QVERIFY(figures.canceled > 0);
        QVERIFY(figures.deletes > 0);
        QVERIFY(figures.typedQuantities > 0);
        QVERIFY(figures.exact > 0);
        QVERIFY(figures.over > 0);
    }
}

// The autopilot's actions have outcomes too: each sale ends in a cash or a
// cancel that is done, and the only refusals are its short cash, which it
// corrects.
void tst_Autopilot::autopilotOutcomesAreLogged()
{
    const QString logPath = runtimeDir.filePath(QStringLiteral("autopilot.jsonl"));
    // Records left from an earlier run would be counted below.
    QFile::remove(logPath);
    TillProcess till(runtimeDir.path());
    QVERIFY(till.Run(QStringList{QStringLiteral("--log"), logPath, QStringLiteral("--autopilot"), QStringLiteral("--seed"),
                                 QStringLiteral("42"), QStringLiteral("--sales"), QStringLiteral("40"),
                                 QStringLiteral("--speed"), QStringLiteral("0"), QStringLiteral("--exit")}
                         + NoStream));
    QCOMPARE(till.process.exitCode(), 0);
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    static const QRegularExpression shortCash(QStringLiteral("^cash \\$(\\d+) is less than the total of \\$(\\d+)$"));
    int ends = 0, refused = 0;
    for (const QByteArray &line : log.readAll().split('\n')) {
        // The empty piece after the last line end parses to an empty object, which the event check
        // skips.
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (record.value(QStringLiteral("event")).toString() != QLatin1String("action"))
            continue;
        QCOMPARE(record.value(QStringLiteral("source")).toString(), QStringLiteral("autopilot"));
        const QString action = record.value(QStringLiteral("action")).toString();
        const QString outcome = record.value(QStringLiteral("outcome")).toString();
        if (outcome == QLatin1String("refused")) {
            ++refused;
            // The reason must name the amount of its own action: "cash $3 is less than the total
            // of $10" fits only "cash 3".
            const QRegularExpressionMatch match = shortCash.match(record.value(QStringLiteral("reason")).toString());
            QVERIFY2(match.hasMatch() && action == QStringLiteral("cash ") + match.captured(1), line.constData());
        } else {
            QVERIFY2(outcome == QLatin1String("done"), line.constData());
            // A refused cash is not counted, so a sale paid short and then corrected still ends
            // once.
            ends += action.startsWith(QLatin1String("cash")) || action == QLatin1String("cancel");
        }
    }
    QCOMPARE(ends, 40);
    QVERIFY2(refused > 0, "no short cash in 40 sales");
}

QTEST_MAIN(tst_Autopilot)
#include "tst_autopilot.moc"
