// The sale's events on a TCP port of their own, in the real till as a
// process: the very objects a real mosquitto's subscriber gets, the faults
// and the limits of the stream's clients, and the orderly end's bound.

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>

#include "app/Startup.h"
#include "tests/shared/FileLines.h"
#include "tests/shared/MqttSubscriber.h"
#include "tests/shared/RawClient.h"
#include "tests/shared/RawSockets.h"
#include "tests/shared/StreamClient.h"
#include "tests/shared/TestBroker.h"
#include "tests/shared/TillProcess.h"

namespace {

// The log's records of an event, as JSON objects.
QList<QJsonObject> Records(const QString &path, const char *event)
{
    bool whole = false;
    QList<QJsonObject> found;
    for (const QByteArray &line : FileLines(path, whole)) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (record.value(QStringLiteral("event")).toString() == QLatin1String(event))
            found << record;
    }
    return found;
}

// The events port's clients that the log has seen come.
int EventsClientsLogged(const QString &path)
{
    int count = 0;
    for (const QJsonObject &record : Records(path, "connect"))
        count += record.contains(QStringLiteral("events_client")) ? 1 : 0;
    return count;
}

// The lines of what a client got, which must end in a line end.
QList<QByteArray> Lines(QByteArray bytes)
{
    if (!bytes.endsWith('\n'))
        return {"(cut off: " + bytes.right(80) + ')'};
    bytes.chop(1);
    return bytes.isEmpty() ? QList<QByteArray>() : bytes.split('\n');
}

// Waits until the log has seen count clients of the events port, so that
// none of them misses the first event.
bool ClientsLogged(const QString &path, int count, int msecs = 20000)
{
    return QTest::qWaitFor([&] { return EventsClientsLogged(path) >= count; }, msecs);
}

// How a connection ended: "reset", "end of stream", or what else it saw.
QString EndOf(int fd, qint64 &got)
{
    const timeval patience{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    char buffer[65536];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        got += n;
    if (n == 0)
        return QStringLiteral("end of stream");
    return errno == ECONNRESET ? QStringLiteral("reset") : QString::fromLocal8Bit(strerror(errno));
}

// The stream's ports on loopback and then the events', a run of them free
// together, one of each for every lane; the first events port.
quint16 EventsPorts(TillProcess &till, int lanes, QStringList &arguments)
{
    arguments << till.FreePortArguments(2 * lanes);
    const quint16 first = quint16(till.Port() + lanes);
    arguments << QStringList{"--events-port", QString::number(first)};
    return first;
}

} // namespace

class tst_EventsPort : public QObject
{
    Q_OBJECT
private slots:
    void sameEventsAsTheBroker_data();
    void sameEventsAsTheBroker();
    void sameSeedSameEvents();
    void slowClientIsDropped();
    void takenPortIsSaid();
    void endDeliversEveryEvent_data();
    void endDeliversEveryEvent();
};

void tst_EventsPort::sameEventsAsTheBroker_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("lanes");
    // The events clients get each line with one byte changed.
    QTest::addColumn<bool>("garbled");

    QTest::newRow("paced") << QStringList{"--rate", "6000"} << 1 << false;
    QTest::newRow("full speed") << QStringList{"--speed", "0"} << 1 << false;
    QTest::newRow("CR LF on the stream, LF on the events") << QStringList{"--speed", "0", "--line-end", "crlf"} << 1 << false;
    QTest::newRow("a store, a port a lane") << QStringList{"--speed", "0"} << 3 << false;
    QTest::newRow("faults on the stream alone")
        << QStringList{"--speed", "0", "--faults", "garble=1", "--faults-on", "tcp"} << 1 << false;
    QTest::newRow("faults on the events")
        << QStringList{"--speed", "0", "--faults", "garble=1", "--faults-on", "events", "--fault-seed", "2"} << 2 << true;
}

// Two clients of each lane's events port get, line for line, the objects
// that a subscriber of the lane's events topic gets in the same run; the
// stream's own clients get the stream, whichever output the faults are on.
void tst_EventsPort::sameEventsAsTheBroker()
{
    QFETCH(QStringList, extra);
    QFETCH(int, lanes);
    QFETCH(bool, garbled);
    constexpr int PerLane = 2;

    TestBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    MqttSubscriber subscriber(broker.Port(), "events/#");
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.Subscribed(), 10000);

    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("lane{lane}.jsonl"));
    TillProcess till;
    QStringList arguments;
    const quint16 eventsPort = EventsPorts(till, lanes, arguments);
    if (lanes > 1)
        arguments << QStringList{"--lanes", QString::number(lanes)};
    arguments << QStringList{"--mqtt",
                             QStringLiteral("127.0.0.1:%1").arg(broker.Port()), "--mqtt-topic", "events/{lane}",
                             "--autopilot", "--seed", "3", "--sales", "20", "--wait-clients", "1", "--exit", "--log", log}
              << extra;
    till.Start(arguments);

    RawSockets events;
    for (int lane = 1; lane <= lanes; ++lane) {
        for (int i = 0; i < PerLane; ++i) {
            int fd = -1;
            QVERIFY2(QTest::qWaitFor([&] { return (fd = RawConnect(quint16(eventsPort + lane - 1))) >= 0; }, 20000),
                     qPrintable(QStringLiteral("lane %1's events port took no client").arg(lane)));
            events.fds.push_back(fd);
        }
        const QString laneLog = QString(log).replace(QStringLiteral("{lane}"), QString::number(lane));
        QVERIFY2(ClientsLogged(laneLog, PerLane), qPrintable(QStringLiteral("lane %1 logged no events client").arg(lane)));
    }
    // The events port listens where --listen says, and nowhere else.
    QTcpSocket elsewhere;
    elsewhere.connectToHost(QStringLiteral("127.0.0.2"), eventsPort);
    QVERIFY(!elsewhere.waitForConnected(5000));
    QCOMPARE(elsewhere.error(), QAbstractSocket::ConnectionRefusedError);
    // Only now the sales may start: a stream client for each lane.
    std::vector<std::unique_ptr<StreamClient>> stream;
    for (int lane = 1; lane <= lanes; ++lane)
        stream.push_back(std::make_unique<StreamClient>(quint16(till.Port() + lane - 1)));
    QVERIFY2(till.Ended(60000), "the sales did not end");
    QCOMPARE(till.process.exitCode(), 0);
    std::vector<QByteArray> received;
    QVERIFY2(QTest::qWaitFor([&] { return ReadToEnd(events.fds, received); }, 10000), "an events client saw no end");

    for (int lane = 1; lane <= lanes; ++lane) {
        const QByteArray topic = "events/" + QByteArray::number(lane) + "/events";
        const QByteArray &first = received[size_t((lane - 1) * PerLane)];
        const QByteArray &second = received[size_t((lane - 1) * PerLane + 1)];
        // Twenty sales of at least two requests each.
        QVERIFY2(first.count('\n') >= 40, first.constData());
        // Until the broker's are as many bytes, one a line.
        const auto publishedBytes = [&] {
            const QList<QByteArray> payloads = subscriber.Payloads(topic);
            return payloads.isEmpty() ? 0 : payloads.join('\n').size() + 1;
        };
        QTRY_COMPARE_WITH_TIMEOUT(publishedBytes(), first.size(), 10000);
        const QList<QByteArray> published = subscriber.Payloads(topic);
        if (!garbled) {
            QCOMPARE(Lines(first), published);
            QCOMPARE(Lines(second), published);
            continue;
        }
        // Each client its own faults, each line with one byte of its text
        // changed (to any byte, a line end too), and each recorded as the
        // events port's.
        QVERIFY(first != second);
        for (const QByteArray &bytes : {first, second}) {
            QCOMPARE(bytes.size(), published.join('\n').size() + 1);
            int at = 0;
            for (const QByteArray &line : published) {
                int changed = 0;
                for (int k = 0; k < line.size(); ++k)
                    changed += bytes[at + k] != line[k] ? 1 : 0;
                QVERIFY2(changed == 1 && bytes[at + line.size()] == '\n',
                         (bytes.mid(at, line.size() + 1) + "against\n" + line).constData());
                at += line.size() + 1;
            }
        }
        const QString laneLog = QString(log).replace(QStringLiteral("{lane}"), QString::number(lane));
        const QList<QJsonObject> faults = Records(laneLog, "fault");
        QCOMPARE(faults.size(), PerLane * published.size());
        for (const QJsonObject &fault : faults)
            QCOMPARE(fault.value(QStringLiteral("output")).toString(), QStringLiteral("events"));
    }
    // The stream is the log's, untouched by the events' faults; with the
    // stream's own faults, one byte a line differs.
    for (int lane = 1; lane <= lanes; ++lane) {
        const QString laneLog = QString(log).replace(QStringLiteral("{lane}"), QString::number(lane));
        QByteArray truth;
        for (const QJsonObject &write : Records(laneLog, "write"))
            truth += write.value(QStringLiteral("bytes")).toString().toUtf8();
        StreamClient &client = *stream[size_t(lane - 1)];
        QTRY_COMPARE(client.socket.state(), QAbstractSocket::UnconnectedState);
        client.received += client.socket.readAll();
        QCOMPARE(client.received.size(), truth.size());
        if (!extra.contains(QStringLiteral("tcp")))
            QCOMPARE(client.received, truth);
        else
            QVERIFY(client.received != truth);
    }
}

// The value with every time in it, at any depth, made one and the same.
QJsonValue Timeless(const QJsonValue &value)
{
    static const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    if (value.isString() && time.match(value.toString()).hasMatch())
        return QStringLiteral("(a time)");
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue &item : value.toArray())
            array.append(Timeless(item));
        return array;
    }
    if (!value.isObject())
        return value;
    QJsonObject object = value.toObject();
    for (auto field = object.begin(); field != object.end(); ++field)
        field.value() = Timeless(field.value());
    return object;
}

// The events of one run of the autopilot, as one client of the events port
// gets them, with what tells runs apart taken out: the times, and the id of
// the run.
QList<QJsonObject> EventsOfRun(const QStringList &pace)
{
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("log.jsonl"));
    TillProcess till;
    QStringList arguments;
    const quint16 eventsPort = EventsPorts(till, 1, arguments);
    till.Start(arguments + pace
               + QStringList{"--autopilot", "--seed", "8", "--sales", "30", "--wait-clients", "1", "--exit", "--log", log});
    RawSockets events;
    int fd = -1;
    QList<QJsonObject> run;
    if (!QTest::qWaitFor([&] { return (fd = RawConnect(eventsPort)) >= 0; }, 20000)) {
        qWarning("the events port took no client");
        return run;
    }
    events.fds.push_back(fd);
    if (!ClientsLogged(log, 1)) {
        qWarning("the log has no events client");
        return run;
    }
    StreamClient stream(till.Port());
    std::vector<QByteArray> received;
    if (!QTest::qWaitFor([&] { return ReadToEnd(events.fds, received); }, 60000)) {
        qWarning("the events did not end");
        return run;
    }
    for (const QByteArray &line : Lines(received[0])) {
        QJsonObject event = Timeless(QJsonDocument::fromJson(line).object()).toObject();
        event.remove(QStringLiteral("till"));
        run << event;
    }
    return run;
}

// The same seed gives the same events, but for when and in which run they
// were made, at full speed as when paced.
void tst_EventsPort::sameSeedSameEvents()
{
    const QList<QJsonObject> fast = EventsOfRun({"--speed", "0"});
    QVERIFY2(fast.size() >= 60, qPrintable(QStringLiteral("%1 events").arg(fast.size())));
    QCOMPARE(fast.first().value(QStringLiteral("time")).toString(), QStringLiteral("(a time)"));
    QCOMPARE(EventsOfRun({"--speed", "0"}), fast);
    QCOMPARE(EventsOfRun({"--rate", "60000"}), fast);
}

// An events client that never reads is dropped at the hard limit, with the
// stream's clients' line and a log record of its own, while the other events
// client goes on getting every event.
void tst_EventsPort::slowClientIsDropped()
{
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("log.jsonl"));
    TillProcess till;
    QStringList arguments;
    const quint16 eventsPort = EventsPorts(till, 1, arguments);
    arguments << QStringList{"--autopilot", "--seed", "4", "--sales",
                             "1500", "--speed", "0", "--wait-clients", "1", "--exit", "--log", log};
    till.Start(arguments);

    RawSockets events;
    int fd = -1;
    // A small receive window: it can take next to nothing.
    QVERIFY2(QTest::qWaitFor([&] { return (fd = RawConnect(eventsPort, 4096)) >= 0; }, 20000),
             "the events port took no client");
    events.fds.push_back(fd);
    events.fds.push_back(RawConnect(eventsPort));
    QVERIFY(events.fds[1] >= 0);
    const QString silent = QStringLiteral("127.0.0.1:%1").arg(LocalPort(events.fds[0]));
    QVERIFY(ClientsLogged(log, 2));
    StreamClient stream(till.Port());

    // The reader reads all along, as a receiver does.
    std::vector<int> reader{events.fds[1]};
    std::vector<QByteArray> read;
    QVERIFY2(QTest::qWaitFor([&] { return ReadToEnd(reader, read); }, 60000), "the reader's events did not end");
    QVERIFY2(till.Ended(10000), "the till did not end");

    const QString dropped = QStringLiteral("tilvara: dropped events client %1: it read too slowly (").arg(silent);
    const QString errors = QString::fromUtf8(till.ReadStandardError());
    QVERIFY2(errors.contains(dropped) && errors.contains(QStringLiteral(", limit 262144)")), qPrintable(errors));
    bool recorded = false;
    for (const QJsonObject &record : Records(log, "disconnect"))
        recorded = recorded
            || (record.value(QStringLiteral("events_client")).toString() == silent
                && record.value(QStringLiteral("reason")).toString() == QLatin1String("queue limit"));
    QVERIFY2(recorded, "no disconnect of the silent client for its queue in the log");
    qint64 got = 0;
    QCOMPARE(EndOf(events.fds[0], got), QStringLiteral("reset"));

    // The reader has every sale, to the last one whole.
    const QList<QByteArray> lines = Lines(read[0]);
    QVERIFY(!lines.isEmpty());
    QVERIFY2(got < read[0].size() / 2, qPrintable(QStringLiteral("the silent client took %1 bytes").arg(got)));
    const QJsonObject last = QJsonDocument::fromJson(lines.last()).object();
    QVERIFY2(last.value(QStringLiteral("sale")).toInt() == 1500
                 && last.value(QStringLiteral("request")).toString() == QLatin1String("sale"),
             lines.last().constData());
}

// An events port that another program holds is said in one line, and the
// till sells and streams as before.
void tst_EventsPort::takenPortIsSaid()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost));
    TillProcess till;
    QStringList arguments = till.FreePortArguments();
    arguments << QStringList{"--events-port", QString::number(holder.serverPort()), "--autopilot", "--seed", "2",
                             "--sales", "1", "--speed", "0", "--wait-clients", "1", "--exit"};
    till.Start(arguments);
    int fd = -1;
    QVERIFY2(QTest::qWaitFor([&] { return (fd = RawConnect(till.Port())) >= 0; }, 20000), "the stream's port took no client");
    RawSockets stream;
    stream.fds.push_back(fd);
    std::vector<QByteArray> received;
    QVERIFY2(QTest::qWaitFor([&] { return ReadToEnd(stream.fds, received); }, 20000), "the stream did not end");
    QVERIFY(till.Ended(10000));
    QCOMPARE(till.process.exitCode(), 0);
    QVERIFY2(received[0].endsWith("Transaction Finish\n") || received[0].endsWith("=== CANCEL ===\n"),
             received[0].constData());
    const QString errors = QString::fromUtf8(till.ReadStandardError());
    QVERIFY2(errors.contains(QStringLiteral("tilvara: cannot listen on TCP port %1 of 127.0.0.1: ").arg(holder.serverPort())),
             qPrintable(errors));
}

void tst_EventsPort::endDeliversEveryEvent_data()
{
    // Who else is connected, never reading, while the till ends.
    QTest::addColumn<bool>("silentStream");
    QTest::addColumn<bool>("silentEvents");
    QTest::newRow("a stream client that never reads") << true << false;
    QTest::newRow("an events client that never reads") << false << true;
}

// SIGTERM in mid-run, with an events client behind in its reading: the till
// ends within its bound, and that client gets every sale to the voided
// one's cancel, all that a client that kept up got, and then an ordinary end
// of stream, as the reading stream client does, even while a client of the
// other port takes all of the bound; one that never reads is reset.
void tst_EventsPort::endDeliversEveryEvent()
{
    QFETCH(bool, silentStream);
    QFETCH(bool, silentEvents);

    TillProcess till;
    QStringList arguments;
    const quint16 eventsPort = EventsPorts(till, 1, arguments);
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("log.jsonl"));
    arguments << QStringList{"--autopilot", "--seed", "6", "--rate",
                             "30000", "--wait-clients", "1", "--log", log};
    till.Start(arguments);

    RawSockets sockets;
    int reader = -1;
    // A small window, so that what it has not read waits on the till's side.
    QVERIFY2(QTest::qWaitFor([&] { return (reader = RawConnect(eventsPort, 16384)) >= 0; }, 20000),
             "the events port took no client");
    sockets.fds.push_back(reader);
    // Reads all along, and shows how far the events have gone.
    const int witness = RawConnect(eventsPort);
    QVERIFY(witness >= 0);
    sockets.fds.push_back(witness);
    if (silentEvents)
        sockets.fds.push_back(RawConnect(eventsPort, 4096));
    QVERIFY(ClientsLogged(log, int(sockets.fds.size())));
    if (silentStream)
        sockets.fds.push_back(RawConnect(till.Port(), 4096));
    StreamClient stream(till.Port());
    QVERIFY(stream.socket.waitForConnected(5000));
    const int silent = silentStream || silentEvents ? sockets.fds.back() : -1;

    // Until the silent one has been sent more than its receive window takes,
    // so that it can never have the whole of it, and far less than would
    // drop it.
    std::vector<int> readers{reader, witness};
    std::vector<QByteArray> read;
    const auto sent = [&] {
        ReadToEnd(readers, read);
        return silentStream ? stream.received.size() : read[0].size();
    };
    QTRY_VERIFY_WITH_TIMEOUT(sent() >= 32 * 1024, 60000);
    // The reader falls behind by more than the kernel holds for it (its
    // window and the till's send buffer) and well under what would drop it,
    // so that the end has to deliver to it from the till's own queue.
    std::vector<int> witnessOnly{witness};
    std::vector<QByteArray> witnessed{read[1]};
    QTRY_VERIFY_WITH_TIMEOUT((ReadToEnd(witnessOnly, witnessed), witnessed[0].size() >= read[0].size() + 240 * 1024),
                             60000);
    read[1] = witnessed[0];

    QElapsedTimer ending;
    ending.start();
    ::kill(pid_t(till.Pid()), SIGTERM);
    // Reading all the while, as a receiver does.
    QVERIFY2(QTest::qWaitFor([&] { ReadToEnd(readers, read); return till.Ended(0); }, 15000), "the till did not end");
    const qint64 took = ending.elapsed();
    QCOMPARE(till.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(till.process.exitCode(), 0);
    QVERIFY2(took < FinishMs + 1000, qPrintable(QStringLiteral("SIGTERM took %1 ms").arg(took)));

    QVERIFY2(QTest::qWaitFor([&] { return ReadToEnd(readers, read); }, 10000), "the reader's events did not end");
    qint64 got = 0;
    QCOMPARE(EndOf(reader, got), QStringLiteral("end of stream"));
    QVERIFY2(read[0] == read[1], qPrintable(QStringLiteral("the reader has %1 bytes, the witness %2")
                                                .arg(read[0].size())
                                                .arg(read[1].size())));
    QTRY_COMPARE(stream.socket.state(), QAbstractSocket::UnconnectedState);
    stream.received += stream.socket.readAll();

    // Every sale of the stream, in order, each ended as the stream ends it.
    const QList<QByteArray> lines = Lines(read[0]);
    QVERIFY(!lines.isEmpty());
    QList<QByteArray> ends;
    for (const QByteArray &line : lines) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        QVERIFY2(!event.isEmpty(), line.constData());
        const QString request = event.value(QStringLiteral("request")).toString();
        if (request == QLatin1String("pay") || request == QLatin1String("cancel"))
            ends << request.toUtf8();
    }
    QByteArray streamEnds;
    for (const QByteArray &line : stream.received.split('\n')) {
        if (line == "Transaction Finish")
            streamEnds += "pay\n";
        else if (line == "=== CANCEL ===")
            streamEnds += "cancel\n";
    }
    QVERIFY2(stream.received.endsWith("=== CANCEL ===\n") || stream.received.endsWith("Transaction Finish\n"),
             stream.received.right(200).constData());
    QCOMPARE(ends.join('\n') + '\n', streamEnds);

    if (silent >= 0) {
        got = 0;
        QCOMPARE(EndOf(silent, got), QStringLiteral("reset"));
    }
}

QTEST_GUILESS_MAIN(tst_EventsPort)
#include "tst_eventsport.moc"
