// The Node-RED recipe's flow file, as it ships in examples/, in a real
// Node-RED (from the npm registry, installed into the build tree by the
// fixture tst_nodered_node) beside a real till and a real mosquitto. What
// its file nodes write must be the till's own stream, one line a line, and
// the broker's own events, one a line.

#include "tests/shared/FileLines.h"
#include "tests/shared/LogRecords.h"
#include "tests/shared/MqttSubscriber.h"
#include "tests/shared/ReadmeBlock.h"
#include "tests/shared/TestBroker.h"
#include "tests/shared/TillProcess.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QPointer>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>

namespace {

constexpr int WaitMs = 20000;
constexpr int Sales = 6;
// The flow subscribes to every till's events on the broker.
const QByteArray FlowEventsFilter = "tilvara/+/+/events";

// Runs the event loop until done() holds or ms have passed; whether it holds.
template <typename Done>
bool Await(Done done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(20);
    return done();
}

// The environment the README's block starts Node-RED in: the NAME=VALUE
// words before the command on the flow file, with the till's and the broker's ports in place
// of the ones it shows. Empty, with the reason in error, when it has none.
QProcessEnvironment ReadmeEnvironment(quint16 tillPort, quint16 brokerPort, QString &error)
{
    const QString block = QString::fromUtf8(ReadmeBlock(QStringLiteral("node-red"), error));
    QProcessEnvironment environment;
    static const QRegularExpression assignment(QStringLiteral("^([A-Z_]+)=(\\S*)$"));
    for (const QString &line : QString(block).replace(QStringLiteral("\\\n"), QStringLiteral(" ")).split(QLatin1Char('\n'))) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The line that starts Node-RED on the shipped flow file.
        if (words.isEmpty() || words.last() != QFileInfo(QStringLiteral(TILVARA_NODERED_FLOW)).fileName())
            continue;
        for (const QString &word : words) {
            const QRegularExpressionMatch match = assignment.match(word);
            if (!match.hasMatch())
                break;
            QString value = match.captured(2);
            if (value == QLatin1String("8081"))
                value = QString::number(tillPort);
            else if (value == QLatin1String("1883"))
                value = QString::number(brokerPort);
            environment.insert(match.captured(1), value);
        }
    }
    if (environment.isEmpty() && error.isEmpty())
        error = QStringLiteral("the README's block 'node-red' starts Node-RED with no NAME=VALUE before it:\n") + block;
    return environment;
}

// A path as a string literal of JavaScript (JSON's is one).
QByteArray JsString(const QString &text)
{
    return QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

// A headless Node-RED of the test's own: no editor and no HTTP port, its
// user folder and the files its flow writes in a private folder, the flow
// file read where it ships and never written. The till and the broker are
// named in its environment, as the README's block starts it.
class NodeRed
{
public:
    NodeRed() { process.setProcessChannelMode(QProcess::MergedChannels); }
    ~NodeRed()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    bool Start(quint16 tillPort, quint16 brokerPort)
    {
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        if (node.isEmpty()) {
            error = QStringLiteral("no node on PATH (Debian's nodejs; ./test.sh installs it)");
            return false;
        }
        QFile settings(folder.filePath(QStringLiteral("settings.js")));
        if (!settings.open(QIODevice::WriteOnly)) {
            error = settings.errorString();
            return false;
        }
        // A tcp in client tries again after 10 s by default; the till here
        // starts once the flow's broker has subscribed, and it should be
        // found soon after.
        settings.write("module.exports = {\n"
                       "    httpAdminRoot: false,\n"
                       "    httpNodeRoot: false,\n"
                       "    readOnly: true,\n"
                       "    credentialSecret: false,\n"
                       "    socketReconnectTime: 100,\n"
                       "    flowFile: " + JsString(QStringLiteral(TILVARA_NODERED_FLOW)) + ",\n"
                       "    fileWorkingDirectory: " + JsString(folder.path()) + ",\n"
                       "    logging: { console: { level: 'info' } },\n"
                       "};\n");
        settings.close();
        // Read-only, Node-RED makes no package.json of its own and says so.
        QFile package(folder.filePath(QStringLiteral("package.json")));
        if (!package.open(QIODevice::WriteOnly) || package.write("{\"name\":\"tst-nodered\",\"private\":true}\n") < 0) {
            error = package.errorString();
            return false;
        }
        package.close();

        const QProcessEnvironment given = ReadmeEnvironment(tillPort, brokerPort, error);
        if (given.isEmpty())
            return false;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(given);
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(folder.path());
        process.start(node, {QStringLiteral(TILVARA_NODERED_MODULES "/node-red/red.js"), QStringLiteral("--settings"),
                             settings.fileName(), QStringLiteral("--userDir"), folder.path()});
        if (!process.waitForStarted(WaitMs)) {
            error = QStringLiteral("node does not start: ") + process.errorString();
            return false;
        }
        const auto started = [this] { return Said().contains("] Started flows"); };
        if (!Await([&] { return started() || process.state() == QProcess::NotRunning; }, WaitMs) || !started()) {
            error = QStringLiteral("Node-RED did not say it started its flows within %1 ms; it said:\n%2")
                        .arg(WaitMs)
                        .arg(QString::fromUtf8(Said()));
            return false;
        }
        return true;
    }

    QByteArray Said()
    {
        output += process.readAll();
        return output;
    }
    // Empty once the flow's file of this name holds at least count whole
    // lines, within WaitMs; else what it held and what Node-RED said.
    QString AwaitFile(const QString &name, int count, QList<QByteArray> &lines)
    {
        bool blWhole = false;
        if (Await([&] { return (lines = FileLines(folder.filePath(name), blWhole)).size() >= count && blWhole; }, WaitMs))
            return {};
        return QStringLiteral("%1 held %2 whole lines, not %3, within %4 ms; Node-RED said:\n%5")
            .arg(name)
            .arg(lines.size())
            .arg(count)
            .arg(WaitMs)
            .arg(QString::fromUtf8(Said()));
    }

    QString error;

private:
    QTemporaryDir folder;
    QProcess process;
    QByteArray output;
};

// A relay between the till and the flow that hands the stream on in pieces
// of 7 bytes, a few milliseconds apart, so that the flow gets lines, and
// UTF-8 characters, cut between its messages: on loopback a burst of the
// till's comes whole otherwise. It listens on a port of its own choosing.
class CuttingRelay : public QObject
{
public:
    explicit CuttingRelay(quint16 tillPort)
        : tillPort(tillPort)
    {
        connect(&server, &QTcpServer::newConnection, this, &CuttingRelay::Accept);
        connect(&pace, &QTimer::timeout, this, &CuttingRelay::Pass);
        pace.start(5);
    }
    bool Listen() { return server.listen(QHostAddress::LocalHost, 0); }
    quint16 Port() const { return server.serverPort(); }
    QString Error() const { return server.errorString(); }

private:
    // A flow that tries again while the till is not up yet gets a closed
    // connection each time; the last one to come is the one served.
    void Accept()
    {
        while (QTcpSocket *next = server.nextPendingConnection()) {
            delete flow;
            delete till;
            flow = next;
            flow->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            pending.clear();
            blTillGone = false;
            till = new QTcpSocket(this);
            connect(till, &QTcpSocket::readyRead, this, [this] { pending += till->readAll(); });
            connect(till, &QTcpSocket::disconnected, this, [this] { blTillGone = true; });
            connect(till, &QTcpSocket::errorOccurred, this, [this] { blTillGone = true; });
            till->connectToHost(QHostAddress::LocalHost, tillPort);
        }
    }
    void Pass()
    {
        if (!flow)
            return;
        if (!pending.isEmpty()) {
            flow->write(pending.left(7));
            pending.remove(0, 7);
        } else if (blTillGone) {
            flow->disconnectFromHost();
        }
    }

    const quint16 tillPort;
    QTcpServer server;
    QTimer pace;
    QPointer<QTcpSocket> flow, till;
    QByteArray pending;
    bool blTillGone = false;
};

} // namespace

class tst_NodeRed : public QObject
{
    Q_OBJECT
private slots:
    void flowGetsEverySaleWhole_data();
    void flowGetsEverySaleWhole();
};

void tst_NodeRed::flowGetsEverySaleWhole_data()
{
    QTest::addColumn<bool>("blCrlf");
    QTest::addColumn<bool>("blCut");

    QTest::newRow("lf") << false << false;
    QTest::newRow("crlf") << true << false;
    // Items with accents, so that characters as well as lines are cut.
    QTest::newRow("crlf, cut every 7 bytes, UTF-8 items") << true << true;
}

// An autopilot run with a seed: the flow's tcp in file holds each line of
// the stream the till logged, without its CR or LF, and its mqtt in file
// each event the broker gave a subscriber of the test's own, in order.
void tst_NodeRed::flowGetsEverySaleWhole()
{
    QFETCH(bool, blCrlf);
    QFETCH(bool, blCut);

    TestBroker broker("allow_anonymous true\nlog_type subscribe\n");
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    MqttSubscriber subscriber(broker.Port(), "tilvara/#");
    QVERIFY2(Await([&subscriber] { return subscriber.Subscribed(); }, WaitMs), "the test's subscriber was not subscribed");

    QTemporaryDir folder;
    TillProcess till({}, TillProcess::Display::Offscreen);
    QStringList arguments = till.FreePortArguments();
    CuttingRelay relay(till.Port());
    if (blCut)
        QVERIFY2(relay.Listen(), qPrintable(relay.Error()));

    NodeRed nodeRed;
    QVERIFY2(nodeRed.Start(blCut ? relay.Port() : till.Port(), broker.Port()), qPrintable(nodeRed.error));
    // The till's first event must find the flow's subscription in place.
    QVERIFY2(Await([&broker] { return broker.Log().contains(" " + FlowEventsFilter); }, WaitMs),
             qPrintable(QStringLiteral("the flow did not subscribe to %1 within %2 ms; the broker said:\n%3\nNode-RED said:\n%4")
                            .arg(QString::fromUtf8(FlowEventsFilter))
                            .arg(WaitMs)
                            .arg(QString::fromUtf8(broker.Log()), QString::fromUtf8(nodeRed.Said()))));

    const QString log = folder.filePath(QStringLiteral("till.jsonl"));
    arguments << QStringLiteral("--autopilot") << QStringLiteral("--seed") << QStringLiteral("27") << QStringLiteral("--sales")
              << QString::number(Sales) << QStringLiteral("--speed") << QStringLiteral("0") << QStringLiteral("--wait-clients")
              << QStringLiteral("1") << QStringLiteral("--exit") << QStringLiteral("--log") << log << QStringLiteral("--mqtt")
              << QStringLiteral("127.0.0.1:%1").arg(broker.Port());
    if (blCrlf)
        arguments << QStringLiteral("--line-end") << QStringLiteral("crlf");
    if (blCut) {
        const QString menu = folder.filePath(QStringLiteral("menu.txt"));
        QFile file(menu);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(u8"Café\n  Crème Brûlée = 7\n  Café au lait = 4\n  Açaí = 9\n"
                   u8"Nordic\n  Smørrebrød = 12\n  Grüner Tee = 3\n  Żurek = 6\n");
        file.close();
        arguments << QStringLiteral("--menu-file") << menu;
    }
    // Started, not run: the relay passes the stream on meanwhile.
    till.Start(arguments);
    QVERIFY2(Await([&till] { return till.process.state() == QProcess::NotRunning; }, WaitMs),
             qPrintable(QStringLiteral("the till did not end its %1 sales within %2 ms; Node-RED said:\n%3")
                            .arg(Sales)
                            .arg(WaitMs)
                            .arg(QString::fromUtf8(nodeRed.Said()))));
    QCOMPARE(till.process.exitCode(), 0);

    const QByteArray stream = LoggedStream(log);
    QCOMPARE(stream.count("Tavro Transaction Start"), Sales);
    if (blCrlf)
        QCOMPARE(stream.count("\r\n"), stream.count('\n'));
    if (blCut)
        QVERIFY2(stream.contains(u8"é") || stream.contains(u8"ø"), stream.constData());
    QList<QByteArray> lines = stream.split('\n');
    QCOMPARE(lines.takeLast(), QByteArray());
    for (QByteArray &line : lines)
        if (blCrlf)
            line.chop(1);
    QList<QByteArray> got;
    QString missing = nodeRed.AwaitFile(QStringLiteral("tilvara-lines.txt"), lines.size(), got);
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    QCOMPARE(got, lines);

    // The till's last message, after every event; it reaches the test's
    // subscriber after them.
    const auto offline = [&subscriber] {
        const QList<MqttSubscriber::Message> messages = subscriber.Messages();
        return std::any_of(messages.begin(), messages.end(), [](const MqttSubscriber::Message &message) {
            return message.topic.endsWith("/status") && message.payload == "offline";
        });
    };
    QVERIFY2(Await(offline, WaitMs), "the broker gave the test's subscriber no offline status of the till");

    QList<QByteArray> events;
    QSet<qint64> sales;
    for (const MqttSubscriber::Message &message : subscriber.Messages()) {
        if (!message.topic.endsWith("/events"))
            continue;
        events << message.payload;
        sales << QJsonDocument::fromJson(message.payload).object().value(QLatin1String("sale")).toVariant().toLongLong();
    }
    QCOMPARE(sales.size(), Sales);
    missing = nodeRed.AwaitFile(QStringLiteral("tilvara-events.jsonl"), events.size(), got);
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    QCOMPARE(got, events);
}

QTEST_GUILESS_MAIN(tst_NodeRed)
#include "tst_nodered.moc"
