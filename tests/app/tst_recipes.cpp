#include "tests/shared/LogCollector.h"
#include "tests/shared/LogRecords.h"
#include "tests/shared/ReadmeBlock.h"
#include "tests/shared/TestBroker.h"
#include "tests/shared/TillProcess.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

using Replacements = QList<QPair<QByteArray, QByteArray>>;

// What the README's recipes show for the file a log collector writes.
const QByteArray ReadmeLogFile = "/var/log/tilvara.log";

// Several sales of the autopilot, as fast as the till goes, into a log.
QStringList SalesRun(int sales, const QString &log)
{
    return {QStringLiteral("--no-listen"), QStringLiteral("--autopilot"), QStringLiteral("--seed"), QStringLiteral("27"),
            QStringLiteral("--sales"),     QString::number(sales),        QStringLiteral("--speed"), QStringLiteral("0"),
            QStringLiteral("--exit"),      QStringLiteral("--log"),       log};
}

// The till's options from a recipe's command line: one line, 'tilvara'
// and its options, none of them quoted.
QStringList RecipeTillOptions(const QString &name, const Replacements &replacements, QString &error)
{
    const QByteArray line = ReadmeBlock(name, replacements, error).trimmed();
    const QStringList words = QString::fromUtf8(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.value(0) != QLatin1String("tilvara") || line.contains('\n') || line.contains('\'') || line.contains('"')) {
        if (error.isEmpty())
            error = QStringLiteral("the README's block '%1' is not one plain tilvara command line: %2").arg(name, QString::fromUtf8(line));
        return {};
    }
    return words.mid(1);
}

// The stream's lines that have text: rsyslog takes an empty line for no
// message at all.
QByteArray LinesWithText(const QByteArray &stream)
{
    QByteArray lines;
    for (const QByteArray &line : stream.split('\n'))
        if (!line.isEmpty())
            lines += line + '\n';
    return lines;
}

// mosquitto_sub as the README runs it, held stopped (SIGSTOP) when asked:
// the slowest subscriber there is, reading nothing while a burst comes.
struct Subscriber {
    ~Subscriber()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(process.processId()), SIGCONT);
        process.kill();
        process.waitForFinished(5000);
    }
    QByteArray Printed() const
    {
        QFile file(output);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QProcess process;
    QString output;
};

} // namespace

Q_DECLARE_METATYPE(LogCollector::Program)

// The README's recipes for common receivers, each run as the README writes
// it against the real program, and every sale of a till run arriving whole.
class tst_Recipes : public QObject
{
    Q_OBJECT
private slots:
    void logCollector_data();
    void logCollector();
    void mosquittoSubscriberBurst();
};

void tst_Recipes::logCollector_data()
{
    QTest::addColumn<LogCollector::Program>("program");
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("tillLine");
    // The port the README's blocks show, replaced by the collector's.
    QTest::addColumn<QByteArray>("readmePort");
    QTest::addColumn<bool>("emptyLinesKept");

    QTest::newRow("syslog-ng network()") << LogCollector::Program::SyslogNg << "syslog-ng.conf"
                                         << "syslog-ng.till" << QByteArray("5140") << true;
    QTest::newRow("rsyslog imtcp") << LogCollector::Program::Rsyslog << "rsyslog.conf" << "rsyslog.till"
                                   << QByteArray("5141") << false;
}

// The collector's file has the stream as the till's log says it wrote it,
// tabs and all, empty lines too where the README says they are kept.
void tst_Recipes::logCollector()
{
    QFETCH(LogCollector::Program, program);
    QFETCH(QString, config);
    QFETCH(QString, tillLine);
    QFETCH(QByteArray, readmePort);
    QFETCH(bool, emptyLinesKept);

    LogCollector collector(program);
    const QByteArray port = QByteArray::number(collector.Port());
    QString error;
    const QByteArray statements = ReadmeBlock(config, {{readmePort, port}, {ReadmeLogFile, collector.Messages().toUtf8()}}, error);
    QVERIFY2(!statements.isEmpty(), qPrintable(error));
    QVERIFY2(collector.Start(statements), qPrintable(collector.Error()));
    const QStringList options = RecipeTillOptions(tillLine, {{readmePort, port}}, error);
    QVERIFY2(!options.isEmpty(), qPrintable(error));

    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("till.jsonl"));
    constexpr int Sales = 20;
    TillProcess till({}, TillProcess::Display::Offscreen);
    QVERIFY2(till.Run(options + SalesRun(Sales, log)), "the till did not end after its sales");
    QCOMPARE(till.process.exitCode(), 0);

    const QByteArray stream = LoggedStream(log);
    QCOMPARE(stream.count("Transaction Start\n"), Sales);
    const QByteArray expected = emptyLinesKept ? stream : LinesWithText(stream);
    QTRY_COMPARE_WITH_TIMEOUT(collector.Received(), expected, 10000);
}

// A burst of one message a line, to a subscriber that reads none of it
// until the till has ended: the README's queue keeps every one, and -F's
// lines give back each message's bytes, which joined are the stream.
void tst_Recipes::mosquittoSubscriberBurst()
{
    QString error;
    const QByteArray queue = ReadmeBlock(QStringLiteral("mosquitto.conf"), error);
    QVERIFY2(!queue.isEmpty(), qPrintable(error));
    TestBroker broker("allow_anonymous true\n" + queue);
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    const QByteArray port = QByteArray::number(broker.Port());
    const QByteArray command = ReadmeBlock(QStringLiteral("mosquitto_sub"), error).trimmed();
    QVERIFY2(!command.isEmpty(), qPrintable(error));
    QVERIFY2(command.startsWith("mosquitto_sub ") && !command.contains('\n'), command.constData());

    // mosquitto_sub reads the port from its options file, so that the
    // README's command runs as written.
    QTemporaryDir folder;
    QFile options(folder.filePath(QStringLiteral("mosquitto_sub")));
    QVERIFY(options.open(QIODevice::WriteOnly) && options.write("-p " + port + "\n") > 0);
    options.close();
    Subscriber subscriber;
    subscriber.output = folder.filePath(QStringLiteral("printed.txt"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.path());
    subscriber.process.setProcessEnvironment(environment);
    subscriber.process.setStandardOutputFile(subscriber.output);
    subscriber.process.setStandardErrorFile(folder.filePath(QStringLiteral("mosquitto_sub.err")));
    subscriber.process.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("exec ") + QString::fromUtf8(command)});
    QVERIFY2(subscriber.process.waitForStarted(), qPrintable(subscriber.process.errorString()));

    // Subscribed once a message to a topic of its filter comes through.
    const QByteArray probeTopic = "tilvara/probe/0/stream";
    const auto probed = [&] {
        QProcess::execute(QStringLiteral("mosquitto_pub"), {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                                            QString::fromUtf8(port), QStringLiteral("-q"), QStringLiteral("1"),
                                                            QStringLiteral("-t"), QString::fromUtf8(probeTopic),
                                                            QStringLiteral("-m"), QStringLiteral("probe")});
        return subscriber.Printed().contains(probeTopic + ' ');
    };
    QVERIFY2(QTest::qWaitFor(probed, 10000),
             qPrintable(QStringLiteral("mosquitto_sub printed no probe in 10 s: ") + QString::fromUtf8(subscriber.Printed())));

    ::kill(pid_t(subscriber.process.processId()), SIGSTOP);
    QTemporaryDir runFolder;
    const QString log = runFolder.filePath(QStringLiteral("till.jsonl"));
    const QStringList tillOptions = RecipeTillOptions(QStringLiteral("mosquitto.till"), {{"1883", port}}, error);
    QVERIFY2(!tillOptions.isEmpty(), qPrintable(error));
    TillProcess till({}, TillProcess::Display::Offscreen);
    QVERIFY2(till.Run(tillOptions + SalesRun(150, log)), "the till did not end after its sales");
    QCOMPARE(till.process.exitCode(), 0);
    ::kill(pid_t(subscriber.process.processId()), SIGCONT);

    const QByteArray stream = LoggedStream(log);
    QCOMPARE(stream.count("Transaction Start\n"), 150);
    const auto messages = [&] {
        QList<QByteArray> found;
        for (const QByteArray &line : subscriber.Printed().split('\n')) {
            const int space = line.indexOf(' ');
            if (space > 0 && line.left(space) != probeTopic && line.left(space).endsWith("/stream"))
                found << QByteArray::fromHex(line.mid(space + 1));
        }
        return found;
    };
    QTRY_COMPARE_WITH_TIMEOUT(messages().join(), stream, 20000);
    // One message a line of the stream.
    QCOMPARE(messages().size(), int(stream.count('\n')));
    // More than the broker keeps for a subscriber by default (1000 beyond
    // the 20 in flight): without the README's queue some would be gone.
    QVERIFY2(messages().size() > 1020, qPrintable(QString::number(messages().size())));
    QVERIFY2(!broker.Log().contains("dropped"), broker.Log().constData());
}

QTEST_GUILESS_MAIN(tst_Recipes)
#include "tst_recipes.moc"
