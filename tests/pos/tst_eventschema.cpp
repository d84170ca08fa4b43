// The sale events against the JSON Schema that ships with the till, checked
// by Debian's validator (python3-jsonschema, run by validate_events.py):
// every event of real runs of the till, published to a real mosquitto, and
// events with one fault each, which the schema must refuse.

#include "tests/shared/FreePort.h"
#include "tests/shared/MqttSubscriber.h"
#include "tests/shared/SaleEventChecks.h"
#include "tests/shared/TestBroker.h"
#include "tests/shared/TillProcess.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The validator's exit status over the events, one a line (-1 when it did
// not end by itself), and what it said.
int Validate(const QList<QByteArray> &events, QByteArray &said)
{
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("events.jsonl")));
    if (!file.open(QIODevice::WriteOnly) || file.write(events.join('\n') + '\n') < 0) {
        said = "(cannot write the events)";
        return -1;
    }
    file.close();
    QProcess validator;
    validator.setProcessChannelMode(QProcess::MergedChannels);
    validator.start(QStringLiteral(VALIDATE_EVENTS), {QStringLiteral(EVENTS_SCHEMA), file.fileName()});
    if (!validator.waitForFinished(30000)) {
        validator.kill();
        validator.waitForFinished();
        said = "(the validator did not end within 30 s)";
        return -1;
    }
    said = validator.readAll();
    return validator.exitStatus() == QProcess::NormalExit ? validator.exitCode() : -1;
}

// A run of the till to the broker under PREFIX/{lane}, to its end.
QByteArray RunTill(const QStringList &arguments, quint16 brokerPort, const QString &prefix)
{
    TillProcess till;
    const QStringList listen = till.FreePortArguments(3);
    if (!till.Run(listen + QStringList{"--mqtt", QStringLiteral("127.0.0.1:%1").arg(brokerPort), "--mqtt-topic",
                                       prefix + QStringLiteral("/{lane}"), "--exit"}
                      + arguments,
                  30000))
        return "(still going after 30 s)";
    const QByteArray errors = till.ReadStandardError();
    if (till.process.exitStatus() != QProcess::NormalExit || till.process.exitCode() != 0)
        return "(ended badly: " + errors + ")";
    return SaidTillId(errors);
}

} // namespace

class tst_EventSchema : public QObject
{
    Q_OBJECT
private slots:
    void everyEventOfRealRunsIsValid();
    void faultyEventsAreRefused_data();
    void faultyEventsAreRefused();
};

void tst_EventSchema::everyEventOfRealRunsIsValid()
{
    TestBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    MqttSubscriber subscriber(broker.Port(), "schema/#");
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.Subscribed(), 10000);

    // The worked example, as a script; then a store of three lanes on the
    // autopilot, whose sales have deletes and cancels.
    QTemporaryDir folder;
    QFile script(folder.filePath(QStringLiteral("worked.till")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("type 2\nitem Coffee\nitem Sandwich\nitem Apple Pie\ndelete 2\ncash 1000\n");
    script.close();
    const QByteArray worked = RunTill({"--script", script.fileName()}, broker.Port(), "schema/worked");
    QVERIFY2(!worked.isEmpty() && !worked.startsWith('('), worked.constData());
    const QByteArray store = RunTill({"--lanes", "3", "--autopilot", "--seed", "5", "--sales", "40", "--speed", "0"},
                                     broker.Port(), "schema/store");
    QVERIFY2(!store.isEmpty() && !store.startsWith('('), store.constData());

    // Each run ends with its status "offline", after all its events.
    for (const QByteArray &prefix : {QByteArray("schema/worked/1"), QByteArray("schema/store/1"),
                                     QByteArray("schema/store/2"), QByteArray("schema/store/3")})
        QTRY_COMPARE_WITH_TIMEOUT(subscriber.Payloads(prefix + "/status").value(1), QByteArray("offline"), 10000);
    QList<QByteArray> events;
    QHash<QString, int> requests;
    int deletedLines = 0;
    for (const MqttSubscriber::Message &message : subscriber.Messages()) {
        if (!message.topic.endsWith("/events"))
            continue;
        events << message.payload;
        const QJsonObject event = QJsonDocument::fromJson(message.payload).object();
        ++requests[event.value(QStringLiteral("request")).toString()];
        deletedLines += QString::fromUtf8(message.payload).count(QStringLiteral("\"deleted\":true"));
    }
    QCOMPARE(subscriber.Payloads("schema/worked/1/events").size(), 6);
    // What the schema is held to: every kind of event, deleted lines among them.
    for (const char *request : {"ring-up", "delete", "cancel", "pay", "sale"})
        QVERIFY2(requests.value(QLatin1String(request)) > 0, request);
    QCOMPARE(requests.value(QStringLiteral("sale")), requests.value(QStringLiteral("cancel")) + requests.value(QStringLiteral("pay")));
    QVERIFY(deletedLines > 0);
    const QString numbered = EventsNumbered(events);
    QVERIFY2(numbered.isEmpty(), qPrintable(numbered));

    QByteArray said;
    QCOMPARE(Validate(events, said), 0);
    QVERIFY2(said.isEmpty(), said.constData());
}

void tst_EventSchema::faultyEventsAreRefused_data()
{
    QTest::addColumn<QByteArray>("event");
    const QByteArray head = R"({"till":"0b6e2a84-7c1d-4e7a-9a55-3f1e2d9c8b10","lane":1,"seq":4,"sale":1,"time":"2026-12-31T13:20:12.013Z",)";
    const QByteArray line = R"("item":"Sandwich","quantity":1,"price":8,"amount":8,"total":100})";
    QTest::newRow("no till") << QByteArray(R"({"lane":1,"seq":4,"sale":1,"time":"2026-12-31T13:20:12.013Z","request":"delete","row":2,)") + line;
    QTest::newRow("till not an id") << QByteArray(head).replace("0b6e2a84-", "0b6e2a84") + R"("request":"delete","row":2,)" + line;
    QTest::newRow("seq from 0") << QByteArray(head).replace("\"seq\":4", "\"seq\":0") + R"("request":"delete","row":2,)" + line;
    QTest::newRow("delete without its row") << head + R"("request":"delete",)" + line;
    QTest::newRow("row on a ring-up") << head + R"("request":"ring-up","row":2,)" + line;
    QTest::newRow("amount as text") << head + R"("request":"ring-up",)" + QByteArray(line).replace("\"amount\":8", "\"amount\":\"8\"");
    QTest::newRow("time without milliseconds") << QByteArray(head).replace(".013Z", "Z") + R"("request":"ring-up",)" + line;
    QTest::newRow("unknown request") << head + R"("request":"refund",)" + line;
    QTest::newRow("pay without change") << head + R"("request":"pay","total":100,"paid":1000})";
    QTest::newRow("a field of no event") << head + R"("request":"cancel","total":100,"reason":"x"})";
    const QByteArray sale = head + R"("request":"sale","end":"cancel","first":"2026-12-31T13:20:12.013Z","last":"2026-12-31T13:20:12.014Z","lines":)";
    const QByteArray lines = R"([{"item":"Tea","quantity":3,"price":5,"amount":15,"deleted":false}])";
    QTest::newRow("sale without lines") << sale + R"([],"total":0})";
    QTest::newRow("sale line unmarked") << sale + QByteArray(lines).replace(",\"deleted\":false", "") + R"(,"total":15})";
    QTest::newRow("cancelled sale paid") << sale + lines + R"(,"total":15,"paid":20,"change":5})";
    QTest::newRow("paid sale without its cash") << QByteArray(sale).replace("\"end\":\"cancel\"", "\"end\":\"pay\"") + lines + R"(,"total":15})";
}

// Each event is one valid event with one fault: the schema is not so loose
// that anything passes. The valid one beside it shows that the fault alone
// is refused.
void tst_EventSchema::faultyEventsAreRefused()
{
    QFETCH(QByteArray, event);
    const QByteArray valid = R"({"till":"0b6e2a84-7c1d-4e7a-9a55-3f1e2d9c8b10","lane":1,"seq":4,"sale":1,"time":"2026-12-31T13:20:12.013Z","request":"delete","row":2,"item":"Sandwich","quantity":1,"price":8,"amount":8,"total":100})";
    QByteArray said;
    QCOMPARE(Validate({valid, event}, said), 1);
    QVERIFY2(said.count('\n') == 1 && said.contains("events.jsonl:2: "), said.constData());
}

QTEST_GUILESS_MAIN(tst_EventSchema)
#include "tst_eventschema.moc"
