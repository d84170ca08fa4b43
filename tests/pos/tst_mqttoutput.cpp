// The stream published to a real MQTT broker (Debian's mosquitto, started by
// each test on a free loopback port): the stream topic's bytes, the events,
// the status and its last will, outages, credentials, TLS and a bridge.

#include "outputs/MqttOutput.h"
#include "pos/POSController.h"
#include "pos/POSModel.h"
#include "pos/StreamFanout.h"
#include "pos/TCPOutput.h"

#include "base/TillId.h"
#include "faults/FaultPlan.h"
#include "faults/FaultStream.h"
#include "tests/shared/EngineTill.h"
#include "tests/shared/FileLines.h"
#include "tests/shared/FreePort.h"
#include "tests/shared/MqttSubscriber.h"
#include "tests/shared/SaleEventChecks.h"
#include "tests/shared/StderrCapture.h"
#include "tests/shared/StreamClient.h"
#include "tests/shared/StreamTexts.h"
#include "tests/shared/TestBroker.h"
#include "tests/shared/TillProcess.h"

#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

#include <csignal>

Q_DECLARE_METATYPE(LineEnd)

namespace {

const QByteArray Prefix = "store/lane";
const QByteArray StreamTopic = Prefix + "/stream";
const QByteArray EventsTopic = Prefix + "/events";
const QByteArray StatusTopic = Prefix + "/status";

const QByteArray WorkedExample = StartLine + Line("Coffee", 2, 10) + Line("Sandwich", 1, 8)
    + Line("Apple Pie", 1, 90) + "(Delete) " + Line("Sandwich", 1, 8) + Totals(100, 1000, 900);
const QByteArray CancelledSale = StartLine + Line("Tea", 3, 15) + CancelLine;

// A till publishing to the broker on this port, listening on a free
// loopback port for a TCP client beside it.
StreamSettings ToBroker(quint16 brokerPort)
{
    StreamSettings settings;
    settings.listenAddress = QHostAddress(QHostAddress::LocalHost);
    settings.Port = 0;
    settings.mqtt.strHost = QStringLiteral("127.0.0.1");
    settings.mqtt.Port = brokerPort;
    settings.mqtt.strTopic = QString::fromUtf8(Prefix);
    return settings;
}

using Till = EngineTill;

// The retained status a new subscriber finds.
QByteArray RetainedStatus(quint16 port, const QByteArray &topic = StatusTopic)
{
    MqttSubscriber probe(port, topic);
    QDeadlineTimer deadline(10000);
    while (probe.Payloads(topic).isEmpty() && !deadline.hasExpired())
        QTest::qWait(20);
    const QList<QByteArray> payloads = probe.Payloads(topic);
    return payloads.isEmpty() ? QByteArray("(none within 10 s)") : payloads.last();
}

// How the broker's log says the till's connection ended: "said goodbye" after
// the till's own DISCONNECT, or "went without a word" when its socket just
// ended, which publishes the last will. A killed process's socket ends with a
// FIN ("closed its connection.") or, when it had unread bytes, a reset
// ("disconnected: Connection reset by peer."): both are the second kind. The
// till is the one client that asks for a keep-alive of its own length.
QByteArray HowTillLeft(TestBroker &broker)
{
    const QString log = QString::fromUtf8(broker.Log());
    const QRegularExpressionMatch connected =
        QRegularExpression(QStringLiteral(" as (\\S+) \\(p\\d, c[01], k%1\\)").arg(MqttOutput::KeepAliveSecs)).match(log);
    if (!connected.hasMatch())
        return "(no connection of the till in the log)";
    const QRegularExpressionMatch left =
        QRegularExpression(QStringLiteral("Client %1 (disconnected\\.|closed its connection\\.|disconnected: [^\\n]+\\.)$")
                               .arg(QRegularExpression::escape(connected.captured(1))),
                           QRegularExpression::MultilineOption)
            .match(log);
    if (!left.hasMatch()) {
        QByteArray seen = "(still connected; the broker said:";
        for (const QString &line : log.split(QLatin1Char('\n')))
            if (line.contains(connected.captured(1)))
                seen += "\n" + line.toUtf8();
        return seen + ')';
    }
    return left.captured(1) == QLatin1String("disconnected.") ? "said goodbye" : "went without a word";
}

// A topic's messages with what the broker gave again after a restart taken
// out: the first messages after the restart that repeat, in order, the last
// ones the subscriber had before it. QoS 1 may give those twice, and no
// others.
QList<QByteArray> WithoutRepeats(const QList<QByteArray> &before, const QList<QByteArray> &all)
{
    if (all.mid(0, before.size()) != before)
        return {"(the messages from before the restart changed)"};
    const QList<QByteArray> after = all.mid(before.size());
    int repeated = 0;
    for (int k = std::min(before.size(), after.size()); k > 0 && repeated == 0; --k)
        if (after.mid(0, k) == before.mid(before.size() - k))
            repeated = k;
    return before + after.mid(repeated);
}


// openssl, run in the folder; false with its output on failure.
bool OpenSsl(const QString &folder, const QStringList &arguments, QString &strOutput)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    const bool ok = process.waitForFinished(30000) && process.exitCode() == 0;
    strOutput = QString::fromUtf8(process.readAll());
    return ok;
}

// A CA named caName in the folder, and, when it signs, a certificate for the
// broker on 127.0.0.1.
bool MakeCa(const QString &folder, const QString &caName, bool blSignBroker, QString &strOutput)
{
    if (!OpenSsl(folder, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + caName,
                          "-keyout", caName + ".key", "-out", caName + ".pem"},
                 strOutput))
        return false;
    if (!blSignBroker)
        return true;
    QFile extensions(folder + QStringLiteral("/broker.ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    extensions.close();
    return OpenSsl(folder, {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", "broker.key",
                            "-out", "broker.csr"},
                   strOutput)
        && OpenSsl(folder, {"x509", "-req", "-in", "broker.csr", "-CA", caName + ".pem", "-CAkey", caName + ".key",
                            "-CAcreateserial", "-days", "2", "-extfile", "broker.ext", "-out", "broker.pem"},
                   strOutput);
}

// A store of two lanes at QoS 2 under qos2/{lane}, three sales a lane: the
// id it said it gives its events, or why there is none.
QByteArray StoreRunAtQos2(quint16 ports, quint16 brokerPort)
{
    TillProcess till;
    if (!till.Run({"--lanes", "2", "--listen", "127.0.0.1", "--port", QString::number(ports), "--mqtt",
                   QStringLiteral("127.0.0.1:%1").arg(brokerPort), "--mqtt-qos", "2", "--mqtt-topic", "qos2/{lane}",
                   "--autopilot", "--sales", "3", "--speed", "0", "--exit"},
                  30000))
        return "(still going after 30 s)";
    const QByteArray errors = till.ReadStandardError();
    if (till.process.exitStatus() != QProcess::NormalExit || till.process.exitCode() != 0 || errors.contains(" lost"))
        return "(" + errors + ")";
    const QByteArray id = SaidTillId(errors);
    return id.isEmpty() ? "(no id said: " + errors + ")" : id;
}

} // namespace

class tst_MqttOutput : public QObject
{
    Q_OBJECT
private slots:
    void streamTopicHasTheClientsBytes_data();
    void streamTopicHasTheClientsBytes();
    void eventsAddUpToTheTotals();
    void hostByName();
    void statusOnlineThenOfflineAtTheEnd_data();
    void statusOnlineThenOfflineAtTheEnd();
    void killedTillTurnsOffline();
    void restartedBrokerGetsTheRestOfTheSales();
    void quickStoreRunsDeliverEverything();
    void exactlyOnceAtQos2OverRunsAndARestart();
    void heldBeyondTheBoundIsDroppedAndCounted();
    void credentials_data();
    void credentials();
    void tlsWithCa_data();
    void tlsWithCa();
    void bridgedBrokerGetsEveryMessage();
    void faultsKeepMessagesWhole();
};

void tst_MqttOutput::streamTopicHasTheClientsBytes_data()
{
    QTest::addColumn<LineEnd>("lineEnd");
    QTest::addColumn<int>("exampleBytes");
    QTest::newRow("LF") << LineEnd::LF << 172;
    QTest::newRow("CR LF") << LineEnd::CRLF << 183;
}

void tst_MqttOutput::streamTopicHasTheClientsBytes()
{
    QFETCH(LineEnd, lineEnd);
    QFETCH(int, exampleBytes);
    TestBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    MqttSubscriber subscriber(broker.Port(), "#");
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.Subscribed(), 10000);

    StreamSettings settings = ToBroker(broker.Port());
    settings.lineEnd = lineEnd;
    Till till(settings);
    StreamClient client(till.Port());
    QTRY_COMPARE(till.controller->Output()->ClientCount(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(till.Mqtt().IsUp(), 10000);
    till.WorkedExample();
    till.CancelledSale();

    QByteArray expected = WorkedExample + CancelledSale;
    if (lineEnd == LineEnd::CRLF)
        expected.replace("\n", "\r\n");
    QTRY_COMPARE(client.received, expected);
    // One message per write, each the write's exact bytes: six for the paid
    // sale, three for the cancelled one.
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.Payloads(StreamTopic).size(), 9, 10000);
    QCOMPARE(subscriber.Joined(StreamTopic), client.received);
    QCOMPARE(subscriber.Payloads(StreamTopic).mid(0, 6).join().size(), exampleBytes);
    QCOMPARE(subscriber.Payloads(StreamTopic).last(), lineEnd == LineEnd::LF ? CancelLine : "=== CANCEL ===\r\n");
}

void tst_MqttOutput::hostByName()
{
    // Looked up by Qt, off the event loop, and then reached by its address.
    const QHostInfo info = QHostInfo::fromName(QStringLiteral("localhost"));
    if (!info.addresses().contains(QHostAddress(QHostAddress::LocalHost)))
        QSKIP("this machine's localhost is not 127.0.0.1");
    TestBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    StreamSettings settings = ToBroker(broker.Port());
    settings.mqtt.strHost = QStringLiteral("localhost");
    Till till(settings);
    QTRY_VERIFY_WITH_TIMEOUT(till.Mqtt().IsUp(), 10000);
    QCOMPARE(till.Mqtt().Name(), QStringLiteral("--mqtt localhost:%1").arg(broker.Port()));
}

void tst_MqttOutput::eventsAddUpToTheTotals()
{
    TestBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    MqttSubscriber subscriber(broker.Port(), Prefix + "/#");
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.Subscribed(), 10000);
    StreamSettings settings = ToBroker(broker.Port());
    settings.Lane = 3;
    Till till(settings);
    QTRY_VERIFY_WITH_TIMEOUT(till.Mqtt().IsUp(), 10000);

    // Sales of every shape, the same on every run: items, deletes of any
    // row, cancels, exact and larger payments. Each sale's lines are kept
    // here as the ticket had them, and the rows deleted, in their order.
    QRandomGenerator random(20);
    const QStringList names = {QStringLiteral("Coffee"), QStringLiteral("Sandwich"), QStringLiteral("Apple Pie")};
    constexpr int Sales = 30;
    int requests = 0;
    QList<QJsonArray> saleLines;
    QList<int> deletedRows;
    for (int sale = 0; sale < Sales; ++sale) {
        QJsonArray lines;
        QList<int> live; // the ticket's rows, as places in lines
        const int items = 1 + random.bounded(6);
        for (int i = 0; i < items; ++i) {
            const qulonglong qty = 1 + random.bounded(12);
            const QString name = names[random.bounded(names.size())];
            const int price = 1 + random.bounded(99);
            till.controller->RingUp(qty, name, price);
            live << lines.size();
            lines.append(QJsonObject{{"item", name}, {"quantity", qint64(qty)}, {"price", price},
                                     {"amount", qint64(qty) * price}, {"deleted", false}});
            ++requests;
            const int rows = till.model->GetModel()->rowCount();
            if (rows > 1 && random.bounded(3) == 0) {
                const int row = random.bounded(rows);
                till.controller->Delete({till.model->GetModel()->index(row, 0)});
                QJsonObject line = lines[live[row]].toObject();
                line.insert("deleted", true);
                lines[live.takeAt(row)] = line;
                deletedRows << row + 1;
                ++requests;
            }
        }
        if (random.bounded(4) == 0)
            till.controller->Cancel();
        else
            till.controller->Pay(random.bounded(2) ? 0 : till.model->GetTotal() + random.bounded(500));
        ++requests;
        saleLines << lines;
    }

    // Each sale's end is followed by the whole sale.
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.Payloads(EventsTopic).size(), requests + Sales, 10000);
    const QString numbered = EventsNumbered(subscriber.Payloads(EventsTopic));
    QVERIFY2(numbered.isEmpty(), qPrintable(numbered));
    // The stream's own totals, sale by sale, as the receivers read them.
    const QString stream = QString::fromUtf8(subscriber.Joined(StreamTopic));
    QList<qulonglong> streamTotals;
    QRegularExpressionMatchIterator totals = QRegularExpression(QStringLiteral("Total:\t\t\\$(\\d+)\n")).globalMatch(stream);
    while (totals.hasNext())
        streamTotals << totals.next().captured(1).toULongLong();

    qulonglong expectedSale = 1;
    qulonglong sum = 0;
    int paid = 0;
    int ended = 0;
    int deletes = 0;
    QJsonObject first, end;
    for (const QByteArray &payload : subscriber.Payloads(EventsTopic)) {
        QJsonParseError error;
        const QJsonObject event = QJsonDocument::fromJson(payload, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, payload.constData());
        QCOMPARE(event.value(QStringLiteral("till")).toString().toLatin1(), TillId());
        QCOMPARE(event.value(QStringLiteral("lane")).toInt(), 3);
        QCOMPARE(qulonglong(event.value(QStringLiteral("sale")).toDouble()), expectedSale);
        QVERIFY2(QDateTime::fromString(event.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs).isValid(),
                 payload.constData());
        const QString request = event.value(QStringLiteral("request")).toString();
        const auto number = [&](const char *name) { return qulonglong(event.value(QLatin1String(name)).toDouble()); };
        if (first.isEmpty())
            first = event;
        if (request == QLatin1String("ring-up") || request == QLatin1String("delete")) {
            QVERIFY2(names.contains(event.value(QStringLiteral("item")).toString()), payload.constData());
            QCOMPARE(number("amount"), number("quantity") * number("price"));
            sum = request == QLatin1String("ring-up") ? sum + number("amount") : sum - number("amount");
            // The running total is the ticket's, and agrees with the lines.
            QCOMPARE(number("total"), sum);
            if (request == QLatin1String("delete")) {
                QVERIFY(deletes < deletedRows.size());
                QCOMPARE(event.value(QStringLiteral("row")).toInt(), deletedRows[deletes++]);
            } else {
                QVERIFY2(!event.contains(QStringLiteral("row")), payload.constData());
            }
            continue;
        }
        QCOMPARE(number("total"), sum);
        if (request == QLatin1String("sale")) {
            // The whole sale: its end's figures, the first and last times,
            // and every line rung up, deleted ones marked.
            QCOMPARE(event.value(QStringLiteral("end")), end.value(QStringLiteral("request")));
            QCOMPARE(event.value(QStringLiteral("first")), first.value(QStringLiteral("time")));
            QCOMPARE(event.value(QStringLiteral("last")), end.value(QStringLiteral("time")));
            for (const char *field : {"paid", "change"})
                QCOMPARE(event.value(QLatin1String(field)), end.value(QLatin1String(field)));
            QCOMPARE(event.value(QStringLiteral("lines")).toArray(), saleLines.value(ended));
            ++ended;
            ++expectedSale;
            sum = 0;
            first = {};
            continue;
        }
        end = event;
        if (request == QLatin1String("pay")) {
            QVERIFY(paid < streamTotals.size());
            QCOMPARE(number("total"), streamTotals[paid++]);
            QCOMPARE(number("paid") - number("change"), sum);
        } else {
            QCOMPARE(request, QStringLiteral("cancel"));
        }
    }
    QCOMPARE(ended, Sales);
    QCOMPARE(deletes, deletedRows.size());
    QCOMPARE(paid, streamTotals.size());
    QVERIFY(paid > 0 && paid < Sales); // both endings were tried
    QVERIFY(deletes > 0 && std::count(deletedRows.begin(), deletedRows.end(), 1) < deletes); // of the first row and others
}

void tst_MqttOutput::statusOnlineThenOfflineAtTheEnd_data()
{
    QTest::addColumn<int>("qos");
    QTest::addColumn<QByteArray>("session");
    QTest::newRow("QoS 0") << 0 << QByteArray("c1");
    QTest::newRow("QoS 1, the default") << 1 << QByteArray("c1");
    // A persistent session, under the prefix as its client id.
    QTest::newRow("QoS 2") << 2 << QByteArray("c0 as " + Prefix);
}

void tst_MqttOutput::statusOnlineThenOfflineAtTheEnd()
{
    QFETCH(int, qos);
    QFETCH(QByteArray, session);
    TestBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    StreamSettings settings = ToBroker(broker.Port());
    settings.mqtt.Qos = qos;
    auto till = std::make_unique<Till>(settings);
    QTRY_VERIFY_WITH_TIMEOUT(till->Mqtt().IsUp(), 10000);
    QCOMPARE(RetainedStatus(broker.Port()), QByteArray("online"));
    const QRegularExpressionMatch connected =
        QRegularExpression(QStringLiteral(" as (\\S+) \\(p\\d, (c[01]), k%1\\)").arg(MqttOutput::KeepAliveSecs))
            .match(QString::fromUtf8(broker.Log()));
    QCOMPARE(qos == 2 ? connected.captured(2) + " as " + connected.captured(1) : connected.captured(2),
             QString::fromUtf8(session));

    // At QoS 2 the subscription takes whatever the till sends.
    MqttSubscriber subscriber(broker.Port(), Prefix + "/#", {}, {}, {}, 2);
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.Subscribed(), 10000);
    // An open sale is voided by the end, on the stream and in the events,
    // before the till says it is offline.
    till->controller->RingUp(3, QStringLiteral("Tea"), 5);
    till->controller->Shutdown(1500);
    till.reset();
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.Payloads(StatusTopic).value(1), QByteArray("offline"), 10000);
    QCOMPARE(subscriber.Joined(StreamTopic), CancelledSale);
    // The voided sale gets its whole-sale event as any cancelled one does.
    const QList<QByteArray> events = subscriber.Payloads(EventsTopic);
    QCOMPARE(events.size(), 3);
    QVERIFY(events[1].contains("\"request\":\"cancel\",\"total\":15}"));
    QVERIFY(events[2].contains("\"request\":\"sale\",\"end\":\"cancel\","));
    QVERIFY(events[2].endsWith(",\"lines\":[{\"item\":\"Tea\",\"quantity\":3,\"price\":5,\"amount\":15,\"deleted\":false}],"
                               "\"total\":15}"));
    QCOMPARE(subscriber.Messages().last().topic, StatusTopic);
    for (const MqttSubscriber::Message &message : subscriber.Messages())
        QVERIFY2(message.qos == qos, (message.topic + " at QoS " + QByteArray::number(message.qos)).constData());
    QCOMPARE(RetainedStatus(broker.Port()), QByteArray("offline"));
    // Said by the till, which then disconnected in order: not the last will.
    QTRY_COMPARE_WITH_TIMEOUT(HowTillLeft(broker), QByteArray("said goodbye"), 10000);
}

void tst_MqttOutput::killedTillTurnsOffline()
{
    TestBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    TillProcess till({}, TillProcess::Display::Offscreen);
    // Under the default prefix, which names this machine and the till's port.
    const QStringList listen = till.FreePortArguments();
    const QByteArray prefix = "tilvara/" + QSysInfo::machineHostName().toUtf8() + '/' + QByteArray::number(till.Port());
    till.Start(listen + QStringList{"--mqtt", QStringLiteral("127.0.0.1:%1").arg(broker.Port()), "--autopilot", "--rate", "600"});
    QVERIFY(till.process.waitForStarted());

    MqttSubscriber subscriber(broker.Port(), prefix + "/#");
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.Payloads(prefix + "/status").value(0), QByteArray("online"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!subscriber.Payloads(prefix + "/stream").isEmpty(), 20000);
    ::kill(pid_t(till.Pid()), SIGKILL);
    QVERIFY(till.process.waitForFinished());
    QCOMPARE(till.process.exitStatus(), QProcess::CrashExit);
    // The broker's last will, since the till could say nothing.
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.Payloads(prefix + "/status").value(1), QByteArray("offline"), 10000);
    QCOMPARE(RetainedStatus(broker.Port(), prefix + "/status"), QByteArray("offline"));
    QTRY_COMPARE_WITH_TIMEOUT(HowTillLeft(broker), QByteArray("went without a word"), 10000);
}

// A store that ends as soon as its one sale is done may end while its
// connection is still on its way: whatever it published before its orderly
// end still reaches the broker, every time.
void tst_MqttOutput::quickStoreRunsDeliverEverything()
{
    TestBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    MqttSubscriber subscriber(broker.Port(), "quick/#");
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.Subscribed(), 10000);
    constexpr int Runs = 50;
    constexpr int Lanes = 3;
    // The lanes listen, as a store does: their start is what the broker's
    // answer races with.
    const quint16 ports = FreePorts(Lanes);
    QVERIFY(ports != 0);
    for (int run = 0; run < Runs; ++run) {
        TillProcess till;
        QVERIFY2(till.Run({"--lanes", QString::number(Lanes), "--listen", "127.0.0.1", "--port", QString::number(ports),
                           "--mqtt", QStringLiteral("127.0.0.1:%1").arg(broker.Port()), "--mqtt-topic",
                           QStringLiteral("quick/%1/{lane}").arg(run), "--autopilot", "--sales", "1", "--speed", "0",
                           "--exit"},
                          30000),
                 qPrintable(QStringLiteral("run %1 still going after 30 s").arg(run)));
        const QByteArray errors = till.ReadStandardError();
        QVERIFY2(till.process.exitStatus() == QProcess::NormalExit && till.process.exitCode() == 0, errors.constData());
        QVERIFY2(!errors.contains(" lost") && !errors.contains("not acknowledged"), errors.constData());
    }
    // Each lane's whole sale, its events and its last status, from every run.
    for (int run = 0; run < Runs; ++run) {
        for (int lane = 1; lane <= Lanes; ++lane) {
            const QByteArray prefix = "quick/" + QByteArray::number(run) + '/' + QByteArray::number(lane);
            QTRY_COMPARE_WITH_TIMEOUT(subscriber.Payloads(prefix + "/status"), (QList<QByteArray>{"online", "offline"}),
                                      10000);
            const QByteArray stream = subscriber.Joined(prefix + "/stream");
            const QList<QByteArray> events = subscriber.Payloads(prefix + "/events");
            QVERIFY2(stream.startsWith(StartLine), prefix.constData());
            QVERIFY2(!events.isEmpty(), prefix.constData());
            QVERIFY2(events.last().contains("\"request\":\"sale\","), events.last().constData());
            const bool paid = events.last().contains("\"end\":\"pay\"");
            QVERIFY2(paid ? stream.endsWith("\n\nTransaction Finish\n") : stream.endsWith(CancelLine),
                     (prefix + ": " + stream + '\n' + events.last()).constData());
        }
    }
}

void tst_MqttOutput::restartedBrokerGetsTheRestOfTheSales()
{
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("till.jsonl"));
    // A persistent broker and a subscriber with a session of its own: what
    // reaches the restarted broker before the subscriber is back waits for it.
    TestBroker broker;
    broker.SetConfig("allow_anonymous true\npersistence true\npersistence_location " + broker.Path({}).toUtf8() + "/\n");
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    MqttSubscriber subscriber(broker.Port(), Prefix + "/#", "tst-restart");
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.Subscribed(), 10000);

    StderrCapture stderrLines;
    StreamSettings settings = ToBroker(broker.Port());
    settings.strLogFile = log;
    Till till(settings);
    QTRY_VERIFY_WITH_TIMEOUT(till.Mqtt().IsUp(), 10000);
    till.WorkedExample();
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.Joined(StreamTopic), WorkedExample, 10000);
    QTRY_COMPARE(till.Mqtt().Pending(), 0);

    // QoS 1 delivers at least once: the restarted broker may give the
    // subscriber again what it sent it just before the stop and had not seen
    // acknowledged. The events are a topic of their own, which may pass its
    // last messages on after the stream's: all six are in before the stop.
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.Payloads(EventsTopic).size(), 6, 10000);
    const QList<QByteArray> streamBefore = subscriber.Payloads(StreamTopic);
    const QList<QByteArray> eventsBefore = subscriber.Payloads(EventsTopic);
    broker.Stop();
    QTRY_VERIFY_WITH_TIMEOUT(!till.Mqtt().IsUp(), 10000);
    // Written while the broker is away: held, in order.
    till.CancelledSale();
    QCOMPARE(till.Mqtt().Pending(), 3 + 3); // the stream's writes and the three events
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    QTRY_VERIFY_WITH_TIMEOUT(till.Mqtt().IsUp(), 20000);
    till.WorkedExample();
    QTRY_COMPARE_WITH_TIMEOUT(WithoutRepeats(streamBefore, subscriber.Payloads(StreamTopic)).join(),
                              WorkedExample + CancelledSale + WorkedExample, 20000);

    const QString name = till.Mqtt().Name();
    const QStringList lines = stderrLines.Lines();
    QVERIFY2(lines.count(QStringLiteral("tilvara: %1: connection lost: closed by the broker").arg(name)) == 1,
             qPrintable(lines.join('\n')));
    QCOMPARE(lines.filter(QStringLiteral("tilvara: %1: connected").arg(name)).size(), 2);
    // The held sale's three events, after the first sale's six. A repeat
    // is told by its (till, lane, seq) and taken out; each must be one the
    // subscriber had before the stop, so that a till that sent any event
    // twice fails, and what is left is every event once, in order.
    QTRY_COMPARE_WITH_TIMEOUT(WithoutRepeatedEvents(subscriber.Payloads(EventsTopic)).size(), 6 + 3 + 6, 20000);
    const QList<QByteArray> all = subscriber.Payloads(EventsTopic);
    QCOMPARE(all.mid(0, eventsBefore.size()), eventsBefore);
    const QList<QByteArray> events = WithoutRepeatedEvents(all);
    QCOMPARE(events.size(), 6 + 3 + 6);
    const QString numbered = EventsNumbered(events);
    QVERIFY2(numbered.isEmpty(), qPrintable(numbered));
    QCOMPARE(events.mid(0, eventsBefore.size()), eventsBefore);
    for (const QByteArray &event : all.mid(eventsBefore.size()))
        QVERIFY2(all.count(event) == 1 || eventsBefore.contains(event), event.constData());
    const qint64 heldBytes = CancelledSale.size() + events[6].size() + events[7].size() + events[8].size();
    QVERIFY(events[7].contains("\"sale\":2,") && events[7].contains("\"request\":\"cancel\""));
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray records = file.readAll();
    // The broker's closing, said once above, is logged once with its reason.
    QCOMPARE(records.count("\"event\":\"disconnect\",\"target\":\"" + name.toUtf8() + "\",\"reason\":\"closed by the broker\"}"),
             1);
    QVERIFY2(records.contains("\"event\":\"held\",\"target\":\"" + name.toUtf8() + "\",\"messages\":6,\"bytes\":"
                              + QByteArray::number(heldBytes) + ",\"dropped\":0,\"dropped_bytes\":0}"),
             records.constData());
}

// At QoS 2, with the broker's persistent sessions, every event reaches a
// subscriber exactly once: over two runs of a store under the same client
// ids, and from a till whose broker restarts while the till's messages are
// on their way and while it holds others. Nothing is taken out here: every
// (till, lane, seq) comes once as it is, and each lane's are numbered on.
void tst_MqttOutput::exactlyOnceAtQos2OverRunsAndARestart()
{
    TestBroker broker;
    broker.SetConfig("allow_anonymous true\npersistence true\npersistence_location " + broker.Path({}).toUtf8() + "/\n");
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    MqttSubscriber subscriber(broker.Port(), "#", "tst-qos2", {}, {}, 2);
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.Subscribed(), 10000);
    const quint16 ports = FreePorts(2);
    QVERIFY(ports != 0);

    const QByteArray firstRun = StoreRunAtQos2(ports, broker.Port());
    QVERIFY2(!firstRun.startsWith('('), firstRun.constData());

    StreamSettings settings = ToBroker(broker.Port());
    settings.mqtt.Qos = 2;
    auto till = std::make_unique<Till>(settings);
    QTRY_VERIFY_WITH_TIMEOUT(till->Mqtt().IsUp(), 10000);
    // Its status acknowledged, so that what is pending below is the sales'.
    QTRY_COMPARE_WITH_TIMEOUT(till->Mqtt().Pending(), 0, 10000);
    constexpr int Before = 10;
    for (int k = 0; k < Before; ++k)
        till->WorkedExample();
    // Handed to the broker, none of them acknowledged yet, as it stops.
    QCOMPARE(till->Mqtt().Pending(), Before * (6 + 6));
    broker.Stop();
    QTRY_VERIFY_WITH_TIMEOUT(!till->Mqtt().IsUp(), 10000);
    till->CancelledSale();
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    QTRY_VERIFY_WITH_TIMEOUT(till->Mqtt().IsUp(), 20000);
    till->WorkedExample();
    QTRY_COMPARE_WITH_TIMEOUT(till->Mqtt().Pending(), 0, 20000);
    QByteArray stream;
    for (int k = 0; k < Before; ++k)
        stream += WorkedExample;
    // The stream too comes once: no repeat to take out.
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.Joined(StreamTopic), stream + CancelledSale + WorkedExample, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.Payloads(EventsTopic).size(), (Before + 1) * 6 + 3, 20000);
    till->controller->Shutdown(1500);
    till.reset();

    const QByteArray secondRun = StoreRunAtQos2(ports, broker.Port());
    QVERIFY2(!secondRun.startsWith('('), secondRun.constData());
    QVERIFY(secondRun != firstRun && secondRun != TillId() && firstRun != TillId());

    QList<QByteArray> events;
    for (const MqttSubscriber::Message &message : subscriber.Messages())
        if (message.topic.endsWith("/events"))
            events << message.payload;
    const QString numbered = EventsNumbered(events);
    QVERIFY2(numbered.isEmpty(), qPrintable(numbered));
    QCOMPARE(WithoutRepeatedEvents(events), events);
    // Each run's lanes, whole: each ends with its last sale's whole sale,
    // after the stream's last line.
    for (const QByteArray &run : {firstRun, secondRun}) {
        for (int lane = 1; lane <= 2; ++lane) {
            QList<QByteArray> own;
            for (const QByteArray &event : qAsConst(events))
                if (event.startsWith("{\"till\":\"" + run + "\",\"lane\":" + QByteArray::number(lane) + ','))
                    own << event;
            QVERIFY2(!own.isEmpty() && own.last().contains("\"request\":\"sale\"") && own.last().contains("\"sale\":3,"),
                     (run + ": " + own.join('\n')).constData());
        }
    }
    QCOMPARE(events.size(), (Before + 1) * 6 + 3 + subscriber.Payloads("qos2/1/events").size()
                                + subscriber.Payloads("qos2/2/events").size());
}

void tst_MqttOutput::heldBeyondTheBoundIsDroppedAndCounted()
{
    // A broker that is not there yet: its port is picked, then freed.
    TestBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    broker.Stop();
    QTemporaryDir folder;
    StderrCapture stderrLines;
    StreamSettings settings = ToBroker(broker.Port());
    settings.blListen = false;
    settings.strLogFile = folder.filePath(QStringLiteral("till.jsonl"));
    Till till(settings);
    QSignalSpy held(&till.Mqtt(), &MqttOutput::Held);

    const QByteArray text = "line of twenty bytes";
    constexpr int Extra = 5;
    for (int i = 0; i < MqttOutput::MaxHeldMessages + Extra; ++i)
        QVERIFY(!till.Mqtt().Write(text));
    QCOMPARE(till.Mqtt().Pending(), MqttOutput::MaxHeldMessages);
    QVERIFY2(stderrLines.Lines().contains(
                 QStringLiteral("tilvara: %1: %2 messages or %3 bytes wait for the broker; dropping what follows")
                     .arg(till.Mqtt().Name())
                     .arg(MqttOutput::MaxHeldMessages)
                     .arg(MqttOutput::MaxQueued)),
             qPrintable(stderrLines.Lines().join('\n')));

    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    QVERIFY(held.wait(20000));
    const QList<QVariant> counts = held.first();
    QCOMPARE(counts.at(1).toLongLong(), qint64(MqttOutput::MaxHeldMessages));
    QCOMPARE(counts.at(2).toLongLong(), qint64(MqttOutput::MaxHeldMessages) * text.size());
    QCOMPARE(counts.at(3).toLongLong(), qint64(Extra));
    QCOMPARE(counts.at(4).toLongLong(), qint64(Extra) * text.size());
    // All of them reach the broker, and nothing is held any more.
    QTRY_COMPARE_WITH_TIMEOUT(till.Mqtt().Pending(), 0, 20000);
    QFile log(settings.strLogFile);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains(",\"messages\":10000,\"bytes\":200000,\"dropped\":5,\"dropped_bytes\":100}"));
}

void tst_MqttOutput::credentials_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("refusal"); // empty: accepted
    QTest::newRow("user and password") << "till7" << QByteArray("s3cret pass") << QString();
    QTest::newRow("wrong password") << "till7" << QByteArray("guess") << "Connection Refused: not authorised.";
    QTest::newRow("no user") << QString() << QByteArray() << "Connection Refused: not authorised.";
}

void tst_MqttOutput::credentials()
{
    QFETCH(QString, user);
    QFETCH(QByteArray, password);
    QFETCH(QString, refusal);
    TestBroker broker;
    const QString passwords = broker.Path(QStringLiteral("passwords"));
    QProcess passwd;
    passwd.start(QStringLiteral("mosquitto_passwd"), {"-b", "-c", passwords, "till7", "s3cret pass"});
    QVERIFY(passwd.waitForFinished() && passwd.exitCode() == 0);
    broker.SetConfig("allow_anonymous false\npassword_file " + passwords.toUtf8() + "\n");
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    MqttSubscriber subscriber(broker.Port(), "#", {}, "till7", "s3cret pass");
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.Subscribed(), 10000);

    StderrCapture stderrLines;
    StreamSettings settings = ToBroker(broker.Port());
    const QTemporaryDir folder;
    settings.strLogFile = folder.filePath(QStringLiteral("till.jsonl"));
    settings.mqtt.strUser = user;
    settings.mqtt.password = password;
    Till till(settings);
    if (refusal.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(till.Mqtt().IsUp(), 10000);
        till.CancelledSale();
        QTRY_COMPARE_WITH_TIMEOUT(subscriber.Joined(StreamTopic), CancelledSale, 10000);
        return;
    }
    const QString line = QStringLiteral("tilvara: %1: cannot connect: %2").arg(till.Mqtt().Name(), refusal);
    QTRY_VERIFY_WITH_TIMEOUT(stderrLines.Lines().contains(line), 10000);
    QVERIFY(!till.Mqtt().IsUp());
    // Refused again at the next try (the subscriber's and two of the till's
    // connections), and said once with the broker's reason.
    QTRY_VERIFY_WITH_TIMEOUT(broker.Log().count("New connection from ") >= 3, 10000);
    QCOMPARE(stderrLines.Lines().count(line), 1);
    till.CancelledSale();
    QCOMPARE(till.Mqtt().Pending(), 3 + 3); // held for a broker that may let it in later
    // The end does not wait for a broker that is away, and says what is lost.
    till.controller->Shutdown(1500);
    const QString lost = QStringLiteral("tilvara: %1: the broker is away; 6 held messages are lost").arg(till.Mqtt().Name());
    QVERIFY2(stderrLines.Lines().contains(lost), qPrintable(stderrLines.Lines().join('\n')));
    // And logged once with it: read once the end has written the whole log,
    // which its own thread writes.
    QFile records(settings.strLogFile);
    QVERIFY(records.open(QIODevice::ReadOnly));
    QCOMPARE(records.readAll().count(",\"reason\":\"" + refusal.toUtf8() + "\"}"), 1);
}

void tst_MqttOutput::tlsWithCa_data()
{
    QTest::addColumn<bool>("brokersCa");
    QTest::newRow("the broker's CA") << true;
    QTest::newRow("another CA") << false;
}

void tst_MqttOutput::tlsWithCa()
{
    QFETCH(bool, brokersCa);
    TestBroker broker;
    const QString folder = broker.Path(QString());
    QString output;
    QVERIFY2(MakeCa(folder, QStringLiteral("ca"), true, output), qPrintable(output));
    QVERIFY2(MakeCa(folder, QStringLiteral("other"), false, output), qPrintable(output));
    broker.SetConfig("allow_anonymous true\ncafile " + broker.Path("ca.pem").toUtf8() + "\ncertfile "
                     + broker.Path("broker.pem").toUtf8() + "\nkeyfile " + broker.Path("broker.key").toUtf8() + "\n");
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));

    StderrCapture stderrLines;
    StreamSettings settings = ToBroker(broker.Port());
    settings.mqtt.strCaFile = broker.Path(brokersCa ? "ca.pem" : "other.pem");
    Till till(settings);
    if (brokersCa) {
        QTRY_VERIFY_WITH_TIMEOUT(till.Mqtt().IsUp(), 10000);
        // Over TLS too, the broker has the status it can give to others.
        till.CancelledSale();
        QTRY_COMPARE(till.Mqtt().Pending(), 0);
        return;
    }
    // OpenSSL's own reason, not only that TLS failed.
    const QRegularExpression line(
        QStringLiteral("^tilvara: %1: cannot connect: A TLS error occurred: error:[0-9A-F]+:SSL routines:"
                       "[^:]*:certificate verify failed$")
            .arg(QRegularExpression::escape(till.Mqtt().Name())));
    QTRY_VERIFY_WITH_TIMEOUT(!stderrLines.Lines().filter(line).isEmpty(), 10000);
    QVERIFY(!till.Mqtt().IsUp());
}

void tst_MqttOutput::bridgedBrokerGetsEveryMessage()
{
    TestBroker remote;
    QVERIFY2(remote.Start(), qPrintable(remote.Error()));
    MqttSubscriber subscriber(remote.Port(), "#");
    MqttSubscriber notifications(remote.Port(), "$SYS/broker/connection/#");
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.Subscribed(), 10000);
    // As in the README: the store's broker passes every till's topics on.
    TestBroker local("allow_anonymous true\nconnection to-head-office\naddress 127.0.0.1:"
                     + QByteArray::number(remote.Port()) + "\ntopic tilvara/# out 1\ntopic store/# out 1\n");
    QVERIFY2(local.Start(), qPrintable(local.Error()));
    // The bridge says on the remote broker when it is up.
    const auto bridgeUp = [&] {
        for (const MqttSubscriber::Message &message : notifications.Messages())
            if (message.topic.startsWith("$SYS/broker/connection/") && message.topic.endsWith("/state")
                && message.payload == "1")
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(bridgeUp(), 20000);

    auto till = std::make_unique<Till>(ToBroker(local.Port()));
    QTRY_VERIFY_WITH_TIMEOUT(till->Mqtt().IsUp(), 10000);
    till->WorkedExample();
    till->CancelledSale();
    till->controller->Shutdown(1500);
    till.reset();
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.Payloads(StatusTopic), (QList<QByteArray>{"online", "offline"}), 10000);
    QCOMPARE(subscriber.Joined(StreamTopic), WorkedExample + CancelledSale);
    QCOMPARE(subscriber.Payloads(StreamTopic).size(), 9);
    QCOMPARE(subscriber.Payloads(EventsTopic).size(), 6 + 3);
}

// With every kind of fault on, often, each message of the stream topic is a
// whole message as the faults planned it (a write of the stream, or that
// write garbled or with another line end), never a piece of one: split does
// nothing to a message, and what the library sends again after a reset on
// purpose is whole too, and logged.
void tst_MqttOutput::faultsKeepMessagesWhole()
{
    TestBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    MqttSubscriber subscriber(broker.Port(), "#");
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.Subscribed(), 10000);

    QTemporaryDir folder;
    StreamSettings settings = ToBroker(broker.Port());
    settings.strLogFile = folder.filePath(QStringLiteral("log.jsonl"));
    QCOMPARE(ParseFaultRules(QStringLiteral("split=1,delay=0.3:20ms,stall=0.1:50ms,reset=0.2,duplicate=0.3,drop=0.2,"
                                            "garble=0.3,line-end=0.3"),
                             settings.faults.rules),
             QString());
    settings.faults.Seed = 3;
    Till till(settings);
    QTRY_VERIFY_WITH_TIMEOUT(till.Mqtt().IsUp(), 10000);
    for (int sale = 0; sale < 10; ++sale) {
        QTRY_VERIFY_WITH_TIMEOUT(till.Mqtt().IsUp(), 20000);
        till.WorkedExample();
        till.CancelledSale();
    }

    // What was planned for the broker, from the true writes in the log, once
    // its writer has them all: six writes of the paid sale, three of the
    // cancelled one.
    bool whole = false;
    QList<QByteArray> writes;
    QTRY_COMPARE_WITH_TIMEOUT(
        [&] {
            writes.clear();
            for (const QByteArray &line : FileLines(settings.strLogFile, whole)) {
                const QJsonObject record = QJsonDocument::fromJson(line).object();
                if (record.value(QStringLiteral("event")).toString() == QLatin1String("write"))
                    writes << record.value(QStringLiteral("bytes")).toString().toUtf8();
            }
            return int(writes.size());
        }(),
        10 * 9, 10000);
    FaultStream faults(settings.faults, FaultOutput::Mqtt, 0, till.Mqtt().Name());
    QList<QByteArray> planned;
    int resets = 0;
    for (const QByteArray &write : writes) {
        const FaultPlan plan = faults.Plan(write);
        for (const FaultStep &step : plan.steps) {
            if (step.kind == FaultStep::Send)
                planned << step.bytes;
            resets += step.kind == FaultStep::Reset;
        }
    }
    QVERIFY2(resets > 0, "no reset to tell by");
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.Payloads(StreamTopic).contains(planned.last()), 20000);
    const QList<QByteArray> received = subscriber.Payloads(StreamTopic);
    // While the broker's connection is down after a reset, messages are left
    // out; enough of them arrive to tell.
    QVERIFY2(received.size() >= 20,
             qPrintable(QStringLiteral("%1 messages of %2 planned").arg(received.size()).arg(planned.size())));
    for (const QByteArray &message : received) {
        QVERIFY2(planned.contains(message), qPrintable(QStringLiteral("not a planned message: ") + message.toHex()));
        // Whatever the engine planned, a message ends where a write does.
        QVERIFY2(message.endsWith('\n'), qPrintable(QStringLiteral("a piece of a message: ") + message.toHex()));
    }
    QTRY_VERIFY(FileLines(settings.strLogFile, whole).join().contains("\"event\":\"redelivered\""));
}

QTEST_GUILESS_MAIN(tst_MqttOutput)
#include "tst_mqttoutput.moc"
