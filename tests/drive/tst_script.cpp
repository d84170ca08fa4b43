// The till driven by a script: the action lines read and checked before
// anything runs, each judged again in its turn against the till itself, and
// every outcome in the log. The whole program runs as a child process
// without a display wherever the command line is under test.

#include <QAbstractButton>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

#include <csignal>

#include "app/MainWindow.h"
#include "drive/Autopilot.h"
#include "drive/ScriptRunner.h"
#include "drive/TillScript.h"
#include "tests/drive/DriveTill.h"
#include "tests/shared/ProcessFigures.h"
#include "tests/shared/Clicks.h"
#include "tests/shared/RawControl.h"
#include "tests/shared/StreamTexts.h"

namespace {

// The operator's worked example: 2 Coffee, Sandwich, Apple Pie, the Sandwich
// row deleted, paid with 1000.
const QByteArray WorkedExample = StartLine + Line("Coffee", 2, 10) + Line("Sandwich", 1, 8)
    + Line("Apple Pie", 1, 90) + "(Delete) " + Line("Sandwich", 1, 8) + Totals(100, 1000, 900);

} // namespace

class tst_Script : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void scriptGivesTheWorkedExample_data();
    void scriptGivesTheWorkedExample();
    void scriptWithoutExitSaysItIsDone();
    void scriptLinesAreTextOrRefused_data();
    void scriptLinesAreTextOrRefused();
    void scriptOfAnySizeIsReadWholeOrRefused_data();
    void scriptOfAnySizeIsReadWholeOrRefused();
    void scriptIsHeldAtAFewTimesItsSize();
    void scriptLineOutcomes_data();
    void scriptLineOutcomes();
    void scriptIsJudgedAgainstTheTillItself();
    void waitsKeepToOneClock();
    void waitAfterAHoldUpIsWhole();
    void autopilotSalesTakeTheirShareOfAMinute_data();
    void autopilotSalesTakeTheirShareOfAMinute();
    void logRecordsEachOutcome_data();
    void logRecordsEachOutcome();

private:
    QTemporaryDir runtimeDir;
    // Where the tills of these tests listen for control.
    QString socketPath;
};

void tst_Script::init()
{
    PrepareRuntime(runtimeDir);
    socketPath = runtimeDir.filePath(QStringLiteral("tilvara-control"));
}

void tst_Script::scriptGivesTheWorkedExample_data()
{
    QTest::addColumn<bool>("platformGiven");
    QTest::addColumn<QString>("speed");
    QTest::addColumn<QByteArray>("standardError");
    QTest::newRow("no display at all") << false << QStringLiteral("1") << OffscreenNotice;
    // At speed 0 a burst of actions leaves in fewer writes: the same bytes.
    QTest::newRow("platform chosen, speed 0") << true << QStringLiteral("0") << QByteArray();
}

void tst_Script::scriptGivesTheWorkedExample()
{
    QFETCH(bool, platformGiven);
    QFETCH(QString, speed);
    QFETCH(QByteArray, standardError);
    QCOMPARE(WorkedExample.size(), 172);
    // The keypad's double zero, a correction with <- and a cash amount typed
    // over a number already shown: other keys, the same stream.
    const QString script = WriteFile(runtimeDir, QStringLiteral("worked.till"),
                                     "# the worked example\n"
                                     "type 2\n"
                                     "item Coffee   # from the Drinks page\n"
                                     "\n"
                                     "item Sandwich\r\n"
                                     "wait 100ms\n"
                                     "item apple PIE # any case: the stream spells it as the menu does\n"
                                     "delete 2\n"
                                     "type 5\n"
                                     "key <-\n"
                                     "type 100\n"
                                     "key 0\n"
                                     "cash 1000\n");
    QVERIFY(!script.isEmpty());

    TillProcess till(runtimeDir.path(), platformGiven ? TillProcess::Display::Offscreen : TillProcess::Display::None);
    till.Start({QStringLiteral("--script"), script, QStringLiteral("--exit"), QStringLiteral("--speed"),
                               speed, QStringLiteral("--wait-clients"), QStringLiteral("1")});
    const std::unique_ptr<StreamClient> client = Connect();
    QVERIFY(client);
    QVERIFY(till.process.waitForFinished(60000));
    QVERIFY(ReadToEnd(*client));
    QCOMPARE(client->received, WorkedExample);
    QCOMPARE(till.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(till.process.exitCode(), 0);
    QCOMPARE(till.ReadStandardError(), standardError);
}

// Offscreen, nobody sees that a till whose script is done still runs: it
// says so, once, and how to end it.
void tst_Script::scriptWithoutExitSaysItIsDone()
{
    const QString script = WriteFile(runtimeDir, QStringLiteral("tea.till"), "item Tea\ncancel\n");
    TillProcess till(runtimeDir.path());
    till.Start({QStringLiteral("--script"), script, QStringLiteral("--wait-clients"), QStringLiteral("1")});
    const std::unique_ptr<StreamClient> client = Connect();
    QVERIFY(client);
    QTRY_COMPARE_WITH_TIMEOUT(client->received, StartLine + Line("Tea", 1, 5) + CancelLine, 20000);
    const QByteArray done = "tilvara: the script is done; the till still serves its stream, offscreen: end it with "
                            "Ctrl+C or kill " + QByteArray::number(till.process.processId())
        + " (or give --exit next time)\n";
    QByteArray said;
    QTRY_VERIFY2_WITH_TIMEOUT((said += till.ReadStandardError()).endsWith(done), said.constData(), 20000);
    QCOMPARE(said, OffscreenNotice + done);
    // And it does serve.
    const std::unique_ptr<StreamClient> later = Connect();
    QVERIFY(later);
    QCOMPARE(::kill(pid_t(till.process.processId()), SIGTERM), 0);
    QVERIFY(till.process.waitForFinished(10000));
    QCOMPARE(till.process.exitCode(), 0);
    QCOMPARE(till.ReadStandardError(), QByteArray());
}

// A line is text when it is valid UTF-8, whatever it holds, and nothing
// when it holds a NUL.
void tst_Script::scriptLinesAreTextOrRefused_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("error"); // empty: read
    QTest::newRow("U+FFFD in a comment") << QByteArray("item Tea # \xEF\xBF\xBD\ncash\n") << QString();
    QTest::newRow("the last code point, and a character off the basic plane")
        << QByteArray("# \xF4\x8F\xBF\xBF \xF0\x9F\x8D\xB5\nitem Tea\n") << QString();
    QTest::newRow("NUL before an amount") << QByteArray("item Tea\ncash\0 1\n", 17)
                                          << QStringLiteral("%FILE:2: a NUL byte in the line");
    QTest::newRow("NUL in a comment") << QByteArray("# \0\n", 4) << QStringLiteral("%FILE:1: a NUL byte in the line");
    QTest::newRow("a byte of Latin-1") << QByteArray("item Tea\n# caf\xE9\n") << QStringLiteral("%FILE:2: not UTF-8 text");
    QTest::newRow("an overlong slash") << QByteArray("# \xC0\xAF\n") << QStringLiteral("%FILE:1: not UTF-8 text");
    QTest::newRow("a surrogate") << QByteArray("# \xED\xA0\x80\n") << QStringLiteral("%FILE:1: not UTF-8 text");
    QTest::newRow("a sequence cut short") << QByteArray("# \xE2\x82\n") << QStringLiteral("%FILE:1: not UTF-8 text");
}

void tst_Script::scriptLinesAreTextOrRefused()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, error);
    const QString file = WriteFile(runtimeDir, QStringLiteral("text.till"), script);
    QVERIFY(!file.isEmpty());
    error.replace(QLatin1String("%FILE"), file);
    ScriptLines steps;
    const std::optional<Failure> failure = LoadScript(file, steps);
    QCOMPARE(!failure, error.isEmpty());
    QCOMPARE(failure ? failure->strLine : QString(), error);
    QCOMPARE(steps.isEmpty(), !error.isEmpty());
}

// However large, a script is read and checked to its last line, or refused
// with a line saying how large is too large; never read as empty.
void tst_Script::scriptOfAnySizeIsReadWholeOrRefused_data()
{
    QTest::addColumn<qint64>("size"); // a file of that size, sparse, or
    QTest::addColumn<bool>("piped");  // a pipe of that many bytes
    QTest::addColumn<QString>("error");
    const QString tooLarge =
        QStringLiteral("tilvara: --script: '%FILE' is larger than 16777216 bytes (16 MiB), the most a script may hold; "
                       "split it");
    // The size of a whole file of comment lines, and of its bad last line.
    QTest::newRow("at the limit, its last line bad") << qint64(16 * 1024 * 1024) << false
                                                     << QStringLiteral("%FILE:%LAST: unknown action 'frobnicate' (the "
                                                                       "actions are type, key, clear, item, delete, "
                                                                       "cancel, cash, wait, faults)");
    QTest::newRow("one byte past the limit") << qint64(16 * 1024 * 1024 + 1) << false << tooLarge;
    QTest::newRow("3 GiB, sparse") << qint64(3) * 1024 * 1024 * 1024 << false << tooLarge;
    QTest::newRow("past the limit through a pipe") << qint64(16 * 1024 * 1024 + 1) << true
                                                   << QStringLiteral("tilvara: --script: '/dev/stdin' is larger than "
                                                                     "16777216 bytes (16 MiB), the most a script may "
                                                                     "hold; split it");
}

void tst_Script::scriptOfAnySizeIsReadWholeOrRefused()
{
    QFETCH(qint64, size);
    QFETCH(bool, piped);
    QFETCH(QString, error);
    const QByteArray lastLine = "frobnicate\n";
    QByteArray content;
    int lines = 0;
    if (size <= 64 * 1024 * 1024) {
        // Comment lines, the bad line last.
        const QByteArray comment = "# " + QByteArray(61, 'c') + '\n';
        content.reserve(int(size));
        while (content.size() + comment.size() <= size - lastLine.size()) {
            content += comment;
            ++lines;
        }
        if (const int rest = int(size - lastLine.size() - content.size()); rest > 0) {
            content += QByteArray(rest - 1, '#') + '\n';
            ++lines;
        }
        content += lastLine;
        ++lines;
        QCOMPARE(qint64(content.size()), size);
    }
    const QString file = runtimeDir.filePath(QStringLiteral("large.till"));
    if (!piped) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (content.isEmpty())
            QVERIFY(out.resize(size)); // sparse: no disk taken
        else
            QCOMPARE(out.write(content), qint64(content.size()));
    }
    error.replace(QLatin1String("%FILE"), file).replace(QLatin1String("%LAST"), QString::number(lines));

    TillProcess till(runtimeDir.path());
    till.Start(QStringList{QStringLiteral("--script"), piped ? QStringLiteral("/dev/stdin") : file,
                                          QStringLiteral("--exit")}
                              + NoStream);
    if (piped) {
        till.process.write(content);
        till.process.closeWriteChannel();
    }
    QVERIFY(till.process.waitForFinished(60000));
    QFile::remove(file);
    QCOMPARE(till.process.exitCode(), 2);
    QCOMPARE(QString::fromUtf8(till.ReadStandardError()), error + QLatin1Char('\n'));
}

// A script's line that the till refuses stops it, unless the line says it
// expects the refusal; one that expects a refusal and is done stops it the
// same way. What the checker foresees stops the till before anything runs.
// A script of millions of short lines is held, checked, as one block of
// text and an index, not as millions of texts: the till's memory grows by a
// few times the script's size at the most (a 14 MB script of 2 million
// lines once took it from 33 MB to 281 MB).
void tst_Script::scriptIsHeldAtAFewTimesItsSize()
{
    if (!MemoryComparable)
        QSKIP("a sanitizer's memory says nothing about what the till holds");
    QByteArray big;
    for (int i = 0; i < 1000000; ++i)
        big += "type 12\nclear\n";
    QCOMPARE(big.size(), 14000000);
    const QString bigScript = WriteFile(runtimeDir, QStringLiteral("big.till"), big);
    const QString smallScript = WriteFile(runtimeDir, QStringLiteral("small.till"), "type 12\nclear\n");
    QVERIFY(!bigScript.isEmpty() && !smallScript.isEmpty());
    // The peak of a till once its script is read and its channel opens,
    // which comes after it.
    const auto peak = [this](const QString &script) -> qint64 {
        TillProcess till(runtimeDir.path());
        till.Start({QStringLiteral("--script"), script, QStringLiteral("--control"), QStringLiteral("--no-listen"),
                    QStringLiteral("--udp"), QStringLiteral("127.0.0.1:9")});
        QByteArray said;
        QElapsedTimer waited;
        waited.start();
        while (!said.contains("control channel on") && till.process.state() != QProcess::NotRunning
               && waited.elapsed() < 60000) {
            till.process.waitForReadyRead(50);
            said += till.ReadStandardError();
        }
        if (!said.contains("control channel on")) {
            qWarning("the till did not open its channel within 60 s; it said: %s", said.constData());
            return -1;
        }
        return PeakRssKiB(till.Pid());
    };
    const qint64 small = peak(smallScript);
    const qint64 large = peak(bigScript);
    QVERIFY(small > 0 && large > 0);
    // The file while it is read, the lines' text and 8 bytes a line of
    // index: about three times the size.
    QVERIFY2((large - small) * 1024 < 4 * qint64(big.size()),
             qPrintable(QStringLiteral("peak memory %1 KiB with a script of two lines, %2 KiB with a script of "
                                       "%3 bytes")
                            .arg(small)
                            .arg(large)
                            .arg(big.size())));
}

void tst_Script::scriptLineOutcomes_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("standardError"); // after the offscreen notice, when it runs
    QTest::addColumn<QByteArray>("stream");     // empty: it never ran
    QTest::newRow("unexpected short cash") << QByteArray("item Tea\ncash 3\ncash\n") << 3
                                           << QStringLiteral("%FILE:2: refused: cash $3 is less than the total of $5")
                                           << QByteArray();
    QTest::newRow("expected short cash runs on")
        << QByteArray("item Tea\nrefused cash 3\ncash 10\n  refused   cancel  \nrefused delete 1\n") << 0
        << QString() << StartLine + Line("Tea", 1, 5) + Totals(5, 10, 5);
    QTest::newRow("expected refusal that does not come") << QByteArray("item Tea\nrefused cash 5\n") << 3
                                                         << QStringLiteral("%FILE:2: refused: expected, but the till took it")
                                                         << QByteArray();
    QTest::newRow("a refusal mark on a line that cannot be read")
        << QByteArray("refused frobnicate\n") << 2
        << QStringLiteral("%FILE:1: 'refused' goes before an action the till can refuse, not before one it cannot "
                          "read: unknown action 'frobnicate' (the actions are type, key, clear, item, delete, cancel, "
                          "cash, wait, faults)")
        << QByteArray();
    QTest::newRow("past the keypad's limit")
        << QByteArray("# ten to the fifteenth\ntype 1000000000000000\nkey 0\n") << 3
        << QStringLiteral("%FILE:3: refused: 0 passes the keypad's limit of 1000000000000000") << QByteArray();
    QTest::newRow("cash past the limit") << QByteArray("item Tea\ncash 1000000000000001\n") << 3
                                         << QStringLiteral("%FILE:2: refused: 1000000000000001 passes the keypad's "
                                                           "limit of 1000000000000000")
                                         << QByteArray();
    QTest::newRow("row not on the ticket") << QByteArray("item Tea\ncash\nitem Coke\ndelete 2\n") << 3
                                           << QStringLiteral("%FILE:4: refused: no ticket row 2 (the ticket has 1)")
                                           << QByteArray();
}

void tst_Script::scriptLineOutcomes()
{
    QFETCH(QByteArray, script);
    QFETCH(int, exitCode);
    QFETCH(QString, standardError);
    QFETCH(QByteArray, stream);
    const QString file = WriteFile(runtimeDir, QStringLiteral("outcome.till"), script);
    QVERIFY(!file.isEmpty());
    standardError.replace(QLatin1String("%FILE"), file);
    TillProcess till(runtimeDir.path());
    till.Start({QStringLiteral("--wait-clients"), QStringLiteral("1"), QStringLiteral("--script"), file,
                               QStringLiteral("--exit")});
    std::unique_ptr<StreamClient> client;
    if (!stream.isEmpty()) {
        client = Connect();
        QVERIFY(client);
        QVERIFY(ReadToEnd(*client));
        QCOMPARE(client->received, stream);
    }
    QVERIFY(till.Ended(20000));
    QCOMPARE(till.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(till.process.exitCode(), exitCode);
    const QString said = QString::fromUtf8(till.ReadStandardError());
    if (stream.isEmpty()) {
        QCOMPARE(said, standardError + QLatin1Char('\n'));
    } else {
        QVERIFY2(said.startsWith(QString::fromUtf8(OffscreenNotice)), qPrintable(said));
        QCOMPARE(said.mid(OffscreenNotice.size()), standardError.isEmpty() ? QString() : standardError + QLatin1Char('\n'));
    }
}

// A line is judged in its turn against what the till holds then, not
// against what the checker foresaw: here the operator cancels the sale
// between the script's lines, and the script's cash is refused.
void tst_Script::scriptIsJudgedAgainstTheTillItself()
{
    const QString file = WriteFile(runtimeDir, QStringLiteral("judged.till"), "item Tea\n# the operator acts\ncash\nclear\n");
    ScriptLines steps;
    const std::optional<Failure> failure = LoadScript(file, steps);
    QVERIFY2(!failure, qPrintable(failure ? failure->strLine : QString()));
    QCOMPARE(steps.size(), 3);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *runner = new ScriptRunner(window.Handle(), 0.0);
    QString stopped;
    bool done = false;
    runner->onScriptStopped = [&stopped](const QString &strFailure) { stopped = strFailure; };
    runner->Queue(steps.mid(0, 1), [&window] {
        QAbstractButton *cancel = FindButton(window, QStringLiteral("Cancel"));
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    runner->Queue(steps.mid(1), [&done] { done = true; });
    QTRY_COMPARE_WITH_TIMEOUT(stopped, QStringLiteral("3: refused: no sale open"), 20000);
    QTRY_VERIFY(runner->Idle());
    QVERIFY2(!done, "the script ran on past its refused line");
}

// A wait ends its length after the wait before it ended, however long the
// action between took: a till that takes as long for each action as the
// script waits after it runs the script in the time of its waits, not of the
// two together, and no wait ends before its time.
void tst_Script::waitsKeepToOneClock()
{
    constexpr int Rounds = 4;
    constexpr int WaitMs = 300;
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *runner = new ScriptRunner(window.Handle(), 1.0);
    QElapsedTimer clock;
    QVector<qint64> doneMs;
    clock.start();
    for (int i = 0; i < Rounds; ++i) {
        // The till's own time for the action, as a slow till would take it.
        runner->Queue({{TillStep::Item, QStringLiteral("Tea")}}, [] { QThread::msleep(WaitMs); });
        runner->Queue({{TillStep::Wait, {}, WaitMs}}, [&] { doneMs << clock.elapsed(); });
    }
    QTRY_VERIFY_WITH_TIMEOUT(runner->Idle(), 20000);
    QCOMPARE(doneMs.size(), Rounds);
    for (int i = 0; i < Rounds; ++i)
        QVERIFY2(doneMs[i] >= (i + 1) * WaitMs, qPrintable(QStringLiteral("wait %1 ended at %2 ms").arg(i + 1).arg(doneMs[i])));
    // Waits that each began when their action was done would end with the
    // actions and the waits together, twice the time (less the few per cent
    // early that a coarse timer may fire).
    QVERIFY2(doneMs.last() < Rounds * WaitMs * 3 / 2,
             qPrintable(QStringLiteral("the last wait ended at %1 ms").arg(doneMs.last())));
}

// A till held up for longer than a second (here one action takes 1.5 s) does
// not make up the time by cutting the waits after it: it goes on at its pace.
void tst_Script::waitAfterAHoldUpIsWhole()
{
    constexpr int HeldUpMs = 1500;
    constexpr int WaitMs = 300;
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *runner = new ScriptRunner(window.Handle(), 1.0);
    QElapsedTimer clock;
    qint64 heldUpMs = -1;
    qint64 waitedMs = -1;
    runner->Queue({{TillStep::Item, QStringLiteral("Tea")}}, [&] {
        QThread::msleep(HeldUpMs);
        heldUpMs = 0;
        clock.start();
    });
    runner->Queue({{TillStep::Wait, {}, WaitMs}}, [&] { waitedMs = clock.elapsed(); });
    QTRY_VERIFY_WITH_TIMEOUT(runner->Idle(), 20000);
    QCOMPARE(heldUpMs, qint64(0));
    QVERIFY2(waitedMs >= WaitMs * 95 / 100, qPrintable(QStringLiteral("the wait took %1 ms").arg(waitedMs)));
}

void tst_Script::autopilotSalesTakeTheirShareOfAMinute_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<qint64>("saleMs");
    QTest::newRow("the default") << 6.0 << qint64(10000);
    QTest::newRow("one that rounds") << 7.0 << qint64(8571);
    QTest::newRow("fast, a few ms a sale") << 3000.0 << qint64(20);
    QTest::newRow("the fastest") << 60000.0 << qint64(1);
}

// --rate N is N sales a minute: a sale's waits, its last the pause before
// the next sale, add up to its share of the minute, whatever rounding each
// wait needs.
void tst_Script::autopilotSalesTakeTheirShareOfAMinute()
{
    QFETCH(double, rate);
    QFETCH(qint64, saleMs);
    Autopilot pilot(5, rate);
    const QRegularExpression wait(QStringLiteral("^wait (\\d+)ms$"));
    for (int sale = 0; sale < 50; ++sale) {
        const QStringList lines = pilot.NextSale();
        qint64 waited = 0;
        int waits = 0;
        for (const QString &line : lines) {
            const QRegularExpressionMatch match = wait.match(line);
            if (match.hasMatch()) {
                waited += match.captured(1).toLongLong();
                ++waits;
            }
        }
        QCOMPARE(waits * 2, lines.size());
        QVERIFY2(lines.last().startsWith(QLatin1String("wait ")), qPrintable(lines.join(QLatin1String(" | "))));
        QCOMPARE(waited, saleMs);
    }
}

// --log has one record of every action line's outcome, in its turn among
// the stream's writes.
void tst_Script::logRecordsEachOutcome_data()
{
    QTest::addColumn<QByteArray>("script"); // empty: the lines go over the control channel
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QByteArray>("records");
    const QByteArray lines = "item Tea\ncash 3\ncash\n";
    QTest::newRow("control") << QByteArray() << lines + "frobnicate 2\n"
                             << QByteArray("{\"event\":\"action\",\"source\":\"control\",\"action\":\"item Tea\",\"outcome\":\"done\"}\n"
                                           "{\"event\":\"action\",\"source\":\"control\",\"action\":\"cash 3\",\"outcome\":\"refused\",\"reason\":\"cash $3 is less than the total of $5\"}\n"
                                           "{\"event\":\"action\",\"source\":\"control\",\"action\":\"cash\",\"outcome\":\"done\"}\n"
                                           "{\"event\":\"action\",\"source\":\"control\",\"action\":\"frobnicate 2\",\"outcome\":\"error\",\"reason\":\"unknown action 'frobnicate' (the actions are type, key, clear, item, delete, cancel, cash, wait, faults)\"}\n");
    QTest::newRow("script") << QByteArray("item Tea\nrefused cash 3\ncash\n") << QByteArray()
                            << QByteArray("{\"event\":\"action\",\"source\":\"script\",\"action\":\"item Tea\",\"outcome\":\"done\"}\n"
                                          "{\"event\":\"action\",\"source\":\"script\",\"action\":\"cash 3\",\"outcome\":\"refused\",\"reason\":\"cash $3 is less than the total of $5\"}\n"
                                          "{\"event\":\"action\",\"source\":\"script\",\"action\":\"cash\",\"outcome\":\"done\"}\n");
}

void tst_Script::logRecordsEachOutcome()
{
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, lines);
    QFETCH(QByteArray, records);
    const QString logPath = runtimeDir.filePath(QStringLiteral("outcomes.jsonl"));
    QFile::remove(logPath);
    TillProcess till(runtimeDir.path());
    QStringList arguments = QStringList{QStringLiteral("--log"), logPath} + NoStream;
    if (script.isEmpty()) {
        till.Start(arguments + QStringList{QStringLiteral("--control")});
        RawControl control;
        QVERIFY(control.Connect(socketPath));
        QVERIFY(control.Send(lines));
        QByteArray answers;
        QVERIFY2(control.Read(answers, lines.count('\n')), answers.constData());
        till.process.terminate();
    } else {
        const QString file = WriteFile(runtimeDir, QStringLiteral("logged.till"), script);
        QVERIFY(!file.isEmpty());
        till.Start(arguments + QStringList{QStringLiteral("--script"), file, QStringLiteral("--exit")});
    }
    QVERIFY(till.Ended(20000));
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    static const QRegularExpression time(QStringLiteral("\"time\":\"[^\"]*\","));
    QByteArray outcomes;
    for (const QByteArray &record : log.readAll().split('\n')) {
        if (record.contains("\"event\":\"action\""))
            outcomes += QString::fromUtf8(record).remove(time).toUtf8() + '\n';
    }
    QCOMPARE(outcomes, records);
}

QTEST_MAIN(tst_Script)
#include "tst_script.moc"
