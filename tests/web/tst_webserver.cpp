// The web server of --web as a program on the other end sees it: the real
// till as a child process, and real sockets on loopback, a plain TCP client
// of the stream beside each WebSocket.
#include "tests/shared/FreePort.h"
#include "tests/shared/ProcessFigures.h"
#include "tests/shared/RawClient.h"
#include "tests/shared/RawControl.h"
#include "tests/shared/SaleEventChecks.h"
#include "tests/shared/StreamClient.h"
#include "tests/shared/TillProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <memory>

#include <unistd.h>

namespace {

// The worked example: every request of a sale, ending in a payment.
const QByteArray WorkedExample = "type 2\nitem Coffee\nitem Sandwich\nitem Apple Pie\ndelete 2\ncash 1000\n";

// A till with its web pages on a free port, driven by its control channel.
class WebTill
{
public:
    explicit WebTill(const QStringList &extra = {})
        : till(QString(), TillProcess::Display::Offscreen)
    {
        const int lanes = int(extra.indexOf(QStringLiteral("--lanes")));
        till.Start(till.FreePortArguments(lanes >= 0 ? extra.value(lanes + 1).toInt() : 1)
                   + QStringList{"--control", "--web", "127.0.0.1:0"} + extra);
    }

    // The port the till says its pages are on; 0 while it has not said.
    quint16 WebPort()
    {
        error += till.ReadStandardError();
        const QRegularExpressionMatch said =
            QRegularExpression(QStringLiteral("tilvara: web pages at http://127\\.0\\.0\\.1:([0-9]+)/\n"))
                .match(QString::fromUtf8(error));
        return said.hasMatch() ? quint16(said.captured(1).toUInt()) : 0;
    }

    // Every line is taken (ok), or the test fails. A few hundred lines at a
    // time, each lot's answers read before the next, as the till holds back
    // a client that sends far ahead of them.
    bool Do(const QByteArray &lines)
    {
        if (control.fd < 0 && !control.Connect(till.RuntimeDir() + QStringLiteral("/tilvara-control")))
            return false;
        const QList<QByteArray> all = lines.trimmed().split('\n');
        for (int first = 0; first < all.size(); first += 500) {
            const QList<QByteArray> lot = all.mid(first, 500);
            answers.clear();
            if (!control.Send(lot.join('\n') + '\n') || !control.Read(answers, lot.size())
                || answers != QByteArray("ok\n").repeated(lot.size()))
                return false;
        }
        return true;
    }

    QString Stderr()
    {
        error += till.ReadStandardError();
        return QString::fromUtf8(error);
    }

    TillProcess till;
    RawControl control;
    QByteArray error, answers;
};

// A WebSocket of the till's that keeps every message.
struct Feed {
    QWebSocket socket;
    QByteArray binary;
    QStringList texts;

    Feed(quint16 port, const QString &path)
    {
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, [this](const QByteArray &message) { binary += message; });
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString &message) { texts << message; });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(port).arg(path)));
    }
};

// One HTTP request on a connection of its own; the whole answer, as the
// till closes the connection after it.
QByteArray Ask(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return "no connection";
    socket.write(request);
    QByteArray answer;
    QDeadlineTimer deadline(10000);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(100);
        answer += socket.readAll();
    }
    return answer + socket.readAll();
}

QByteArray Handshake(const QByteArray &path, const QByteArray &host, const QByteArray &origin)
{
    QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: " + host
                         + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    if (!origin.isEmpty())
        request += "Origin: " + origin + "\r\n";
    return request + "\r\n";
}

} // namespace

class tst_WebServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void streamIsTheClientsBytes_data();
    void streamIsTheClientsBytes();
    void eventsAreTheSalesEvents();
    void pagesAnswers_data();
    void pagesAnswers();
    void originsChecked_data();
    void originsChecked();
    void browserThatStopsReadingIsDropped();
    void onlyWebListensMore_data();
    void onlyWebListensMore();

private:
    // The till that the pages' and the origins' rows ask.
    std::unique_ptr<WebTill> shared;
};

void tst_WebServer::initTestCase()
{
    shared = std::make_unique<WebTill>(QStringList{"--lanes", "3", "--web-origin", "http://mixer.local:8000"});
    QTRY_VERIFY2_WITH_TIMEOUT(shared->WebPort() != 0, qPrintable("the pages' port; stderr: " + shared->Stderr()), 10000);
}

void tst_WebServer::cleanupTestCase()
{
    shared.reset();
}

// /stream carries exactly the bytes a TCP client of the same lane gets, as
// binary messages only.
void tst_WebServer::streamIsTheClientsBytes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("lane");

    QTest::newRow("one till") << QStringList() << 1;
    QTest::newRow("CR LF") << QStringList{"--line-end", "crlf"} << 1;
    QTest::newRow("a store's second lane") << QStringList{"--lanes", "3"} << 2;
    // The true stream, as the clean port has it, whatever the faults do to
    // the TCP clients' (CLEAN: a free port).
    QTest::newRow("faults on the TCP clients")
        << QStringList{"--faults", "garble=1", "--faults-on", "tcp", "--clean-port", "CLEAN"} << 1;
}

void tst_WebServer::streamIsTheClientsBytes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, lane);

    const int clean = int(arguments.indexOf(QStringLiteral("CLEAN")));
    if (clean >= 0)
        arguments[clean] = QString::number(FreePort());
    WebTill web(arguments);
    QTRY_VERIFY2_WITH_TIMEOUT(web.WebPort() != 0, qPrintable("the pages' port; stderr: " + web.Stderr()), 10000);
    Feed feed(web.WebPort(), QStringLiteral("/stream?lane=%1").arg(lane));
    StreamClient client(clean >= 0 ? quint16(arguments[clean].toUInt()) : quint16(web.till.Port() + lane - 1));
    QTRY_COMPARE_WITH_TIMEOUT(feed.socket.state(), QAbstractSocket::ConnectedState, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(client.socket.state(), QAbstractSocket::ConnectedState, 10000);

    QByteArray actions = WorkedExample;
    if (arguments.contains(QStringLiteral("--lanes")))
        actions = "lane 2 " + WorkedExample.trimmed().replace("\n", "\nlane 2 ") + "\n";
    QVERIFY2(web.Do(actions), web.answers.constData());
    const QByteArray end = arguments.contains(QStringLiteral("crlf")) ? "Transaction Finish\r\n" : "Transaction Finish\n";
    QTRY_VERIFY2_WITH_TIMEOUT(client.received.endsWith(end), client.received.constData(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(feed.binary, client.received, 10000);
    QVERIFY(feed.texts.isEmpty());
}

// /events: one JSON object a message for each request, in their order, of
// the lane asked for, numbered among that lane's events, and after the
// sale's end the whole sale.
void tst_WebServer::eventsAreTheSalesEvents()
{
    WebTill web({"--lanes", "2"});
    QTRY_VERIFY2_WITH_TIMEOUT(web.WebPort() != 0, qPrintable("the pages' port; stderr: " + web.Stderr()), 10000);
    const QString till = QString::fromLatin1(SaidTillId(web.Stderr().toUtf8()));
    QVERIFY2(!till.isEmpty(), qPrintable(web.Stderr()));
    Feed feed(web.WebPort(), QStringLiteral("/events?lane=2"));
    QTRY_COMPARE_WITH_TIMEOUT(feed.socket.state(), QAbstractSocket::ConnectedState, 10000);
    QVERIFY(web.Do("lane 1 item Tea\nlane 2 type 2\nlane 2 item Coffee\nlane 2 item Tea\nlane 2 delete 1\nlane 2 cash 100\n"));

    QTRY_COMPARE_WITH_TIMEOUT(feed.texts.size(), 5, 10000);
    QList<QJsonObject> events;
    QStringList requests;
    for (const QString &text : qAsConst(feed.texts)) {
        QJsonParseError error;
        const QJsonObject event = QJsonDocument::fromJson(text.toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(text));
        QCOMPARE(event.value(QStringLiteral("till")).toString(), till);
        QCOMPARE(event.value(QStringLiteral("lane")).toInt(), 2);
        QCOMPARE(event.value(QStringLiteral("seq")).toInt(), events.size() + 1);
        QCOMPARE(event.value(QStringLiteral("sale")).toInt(), 1);
        requests << event.value(QStringLiteral("request")).toString();
        events << event;
    }
    QCOMPARE(requests, QStringList({"ring-up", "ring-up", "delete", "pay", "sale"}));
    QCOMPARE(events[2].value(QStringLiteral("row")).toInt(), 1);
    QCOMPARE(events[2].value(QStringLiteral("item")).toString(), QStringLiteral("Coffee"));
    QCOMPARE(events[3].value(QStringLiteral("total")).toInt(), 5);
    QCOMPARE(events[3].value(QStringLiteral("change")).toInt(), 95);
    const QJsonObject sale = events[4];
    QCOMPARE(sale.value(QStringLiteral("end")).toString(), QStringLiteral("pay"));
    QCOMPARE(sale.value(QStringLiteral("first")), events[0].value(QStringLiteral("time")));
    QCOMPARE(sale.value(QStringLiteral("last")), events[3].value(QStringLiteral("time")));
    QCOMPARE(QJsonDocument(sale.value(QStringLiteral("lines")).toArray()).toJson(QJsonDocument::Compact),
             QByteArray(R"([{"amount":10,"deleted":true,"item":"Coffee","price":5,"quantity":2},)"
                        R"({"amount":5,"deleted":false,"item":"Tea","price":5,"quantity":1}])"));
    for (const char *field : {"total", "paid", "change"})
        QCOMPARE(sale.value(QLatin1String(field)), events[3].value(QLatin1String(field)));
    QVERIFY(feed.binary.isEmpty());
}

// Only pages of its own, read-only; the feeds only as WebSockets.
void tst_WebServer::pagesAnswers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("inBody");

    const QByteArray host = "\r\nHost: 127.0.0.1\r\n\r\n";
    QTest::newRow("live view") << "GET / HTTP/1.1" + host << QByteArray("200 OK") << QByteArray("text/html")
                               << QByteArray("<title>Tilvara: live view</title>");
    QTest::newRow("another lane") << "GET /?lane=2 HTTP/1.1" + host << QByteArray("200 OK") << QByteArray("text/html")
                                  << QByteArray("/live.js");
    QTest::newRow("store") << "GET /store HTTP/1.1" + host << QByteArray("200 OK") << QByteArray("text/html")
                           << QByteArray("/store.js");
    QTest::newRow("overlay") << "GET /overlay?lane=1&clear=3 HTTP/1.1" + host << QByteArray("200 OK")
                             << QByteArray("text/html") << QByteArray("/overlay.js");
    QTest::newRow("a script") << "GET /till.js HTTP/1.1" + host << QByteArray("200 OK") << QByteArray("text/javascript")
                              << QByteArray("WebSocket");
    QTest::newRow("head") << "HEAD / HTTP/1.1" + host << QByteArray("200 OK") << QByteArray("text/html") << QByteArray();
    QTest::newRow("post") << "POST / HTTP/1.1" + host << QByteArray("405 Method Not Allowed") << QByteArray("text/plain")
                          << QByteArray("read-only");
    QTest::newRow("no such page") << "GET /admin HTTP/1.1" + host << QByteArray("404 Not Found")
                                  << QByteArray("text/plain") << QByteArray("no such page");
    QTest::newRow("out of the pages") << "GET /../../etc/passwd HTTP/1.1" + host << QByteArray("404 Not Found")
                                      << QByteArray("text/plain") << QByteArray("no such page");
    QTest::newRow("resource list") << "GET /pages.qrc HTTP/1.1" + host << QByteArray("404 Not Found")
                                   << QByteArray("text/plain") << QByteArray("no such page");
    QTest::newRow("no such lane") << "GET /?lane=4 HTTP/1.1" + host << QByteArray("404 Not Found")
                                  << QByteArray("text/plain") << QByteArray("lanes 1 to 3");
    QTest::newRow("feed without upgrade") << "GET /stream HTTP/1.1" + host << QByteArray("426 Upgrade Required")
                                          << QByteArray("text/plain") << QByteArray("WebSocket");
    QTest::newRow("not HTTP") << QByteArray("HELLO\r\n\r\n") << QByteArray("400 Bad Request")
                              << QByteArray("text/plain") << QByteArray("not an HTTP request");
    QTest::newRow("head too large") << "GET / HTTP/1.1\r\nX: " + QByteArray(9000, 'a') << QByteArray("431 Request Header Fields Too Large")
                                    << QByteArray("text/plain") << QByteArray("too large");
}

void tst_WebServer::pagesAnswers()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, inBody);

    const QByteArray answer = Ask(shared->WebPort(), request);
    const int headEnd = answer.indexOf("\r\n\r\n");
    QVERIFY2(headEnd > 0, answer.constData());
    const QByteArray head = answer.left(headEnd);
    const QByteArray body = answer.mid(headEnd + 4);
    QVERIFY2(head.startsWith("HTTP/1.1 " + status + "\r\n"), head.constData());
    QVERIFY2(head.contains("\r\nContent-Type: " + type), head.constData());
    // Nothing a page loads may come from elsewhere.
    QVERIFY2(head.contains("\r\nContent-Security-Policy: default-src 'self'; connect-src 'self'"), head.constData());
    QVERIFY2(body.contains(inBody), body.constData());
    if (request.startsWith("HEAD"))
        QVERIFY(body.isEmpty());
}

// A feed opens for the till's own pages, by an address or localhost, and
// for an origin named by --web-origin; a page of any other origin, or one
// that reached the till through another name, is refused.
void tst_WebServer::originsChecked_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<bool>("opens");

    QTest::newRow("own page by address") << QByteArray("/stream") << QByteArray("127.0.0.1:%1")
                                         << QByteArray("http://127.0.0.1:%1") << true;
    QTest::newRow("own page by localhost") << QByteArray("/events") << QByteArray("localhost:%1")
                                           << QByteArray("http://LOCALHOST:%1") << true;
    QTest::newRow("not a browser") << QByteArray("/live") << QByteArray("127.0.0.1:%1") << QByteArray() << true;
    QTest::newRow("named origin") << QByteArray("/lanes") << QByteArray("127.0.0.1:%1")
                                  << QByteArray("http://mixer.local:8000") << true;
    QTest::newRow("another site") << QByteArray("/stream") << QByteArray("127.0.0.1:%1")
                                  << QByteArray("http://example.com") << false;
    QTest::newRow("named origin, other port") << QByteArray("/stream") << QByteArray("127.0.0.1:%1")
                                              << QByteArray("http://mixer.local:8001") << false;
    QTest::newRow("another scheme") << QByteArray("/stream") << QByteArray("127.0.0.1:%1")
                                    << QByteArray("https://127.0.0.1:%1") << false;
    QTest::newRow("another name for the till") << QByteArray("/stream") << QByteArray("shop.example:%1")
                                               << QByteArray("http://shop.example:%1") << false;
    QTest::newRow("own page, another port") << QByteArray("/stream") << QByteArray("127.0.0.1:%1")
                                            << QByteArray("http://127.0.0.1:1") << false;
}

void tst_WebServer::originsChecked()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, origin);
    QFETCH(bool, opens);

    WebTill *web = shared.get();
    const QByteArray port = QByteArray::number(web->WebPort());
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, web->WebPort());
    QVERIFY(socket.waitForConnected(5000));
    socket.write(Handshake(path, QByteArray(host).replace("%1", port), QByteArray(origin).replace("%1", port)));
    QByteArray answer;
    QDeadlineTimer deadline(10000);
    while (!answer.contains("\r\n\r\n") && !deadline.hasExpired()) {
        socket.waitForReadyRead(100);
        answer += socket.readAll();
    }
    const QByteArray status = opens ? "HTTP/1.1 101 Switching Protocols" : "HTTP/1.1 403 Forbidden";
    QVERIFY2(answer.startsWith(status), answer.constData());
}

// A browser that stops reading is dropped at the TCP client's hard limit,
// with the TCP client's line, and the till goes on.
void tst_WebServer::browserThatStopsReadingIsDropped()
{
    // A lane's autopilot, its sales as fast as the lane takes them once a TCP
    // client is there; their stream (about 1 MiB) goes far past what the
    // kernel holds and the hard limit together.
    WebTill web({"--lanes", "1", "--autopilot", "--seed", "1", "--speed", "0", "--sales", "6000", "--wait-clients", "1", "--exit"});
    QTRY_VERIFY2_WITH_TIMEOUT(web.WebPort() != 0, qPrintable("the pages' port; stderr: " + web.Stderr()), 10000);
    // As small a window as the kernel gives, so that the till's own queue
    // fills soon; after the handshake's answer it reads nothing.
    const int stalled = RawConnect(web.WebPort(), 4096);
    QVERIFY(stalled >= 0);
    const QByteArray port = QByteArray::number(web.WebPort());
    const QByteArray handshake = Handshake("/stream", "127.0.0.1:" + port, "http://127.0.0.1:" + port);
    QCOMPARE(::write(stalled, handshake.constData(), size_t(handshake.size())), ssize_t(handshake.size()));
    QByteArray answer;
    QTRY_VERIFY_WITH_TIMEOUT((ReadAvailable(stalled, answer), answer.contains("\r\n\r\n")), 10000);
    QVERIFY2(answer.startsWith("HTTP/1.1 101"), answer.constData());

    StreamClient client(web.till.Port());
    const QRegularExpression dropped(
        QStringLiteral("tilvara: dropped client 127\\.0\\.0\\.1:%1: it read too slowly \\(([0-9]+) bytes waiting for "
                       "it, limit 262144\\)\n")
            .arg(LocalPort(stalled)));
    QTRY_VERIFY2_WITH_TIMEOUT(dropped.match(web.Stderr()).hasMatch(), qPrintable(web.Stderr().right(2000)), 30000);
    QVERIFY(dropped.match(web.Stderr()).captured(1).toLongLong() > 262144);
    ::close(stalled);
    // The TCP client, which reads, has every sale, paid or cancelled, to the
    // till's orderly end.
    QTRY_COMPARE_WITH_TIMEOUT(client.socket.state(), QAbstractSocket::UnconnectedState, 30000);
    QCOMPARE(client.received.count("Transaction Finish\n") + client.received.count("=== CANCEL ===\n"), 6000);
    QVERIFY(web.till.Ended(10000));
    QCOMPARE(web.till.process.exitCode(), 0);
    QVERIFY(!web.Stderr().contains(QStringLiteral("dropped client 127.0.0.1:%1").arg(client.socket.localPort())));
}

// Without --web the till listens on its stream's port alone; with it, on
// one port more.
void tst_WebServer::onlyWebListensMore_data()
{
    QTest::addColumn<bool>("web");
    QTest::newRow("without --web") << false;
    QTest::newRow("with --web") << true;
}

void tst_WebServer::onlyWebListensMore()
{
    QFETCH(bool, web);

    TillProcess till(QString(), TillProcess::Display::Offscreen);
    QByteArray error;
    QStringList arguments = till.FreePortArguments() << QStringLiteral("--control");
    if (web)
        arguments << QStringLiteral("--web") << QStringLiteral("127.0.0.1:0");
    till.Start(arguments);
    // Its control channel opens last: every port it opens is open by then.
    QTRY_VERIFY_WITH_TIMEOUT((error += till.ReadStandardError()).contains("control channel on"), 10000);
    QSet<quint16> expected{till.Port()};
    if (web) {
        const QRegularExpressionMatch said =
            QRegularExpression(QStringLiteral("web pages at http://127\\.0\\.0\\.1:([0-9]+)/")).match(QString::fromUtf8(error));
        QVERIFY2(said.hasMatch(), error.constData());
        expected.insert(quint16(said.captured(1).toUInt()));
    }
    QCOMPARE(ListeningPorts(till.Pid()), expected);
}

QTEST_GUILESS_MAIN(tst_WebServer)
#include "tst_webserver.moc"
