/*
 * Serves read-only HTTP pages and WebSocket feeds about the lanes from one port. Accept takes a
 * connection, then ReadRequest peeks at its head and either replies through Answer, which closes
 * the connection, or hands the socket to the QWebSocketServer, after which Opened registers it as
 * a Browser. Signals from the LaneViews then lead to SendTo, directly or gathered by timers. The
 * counts in watching must agree with the browsers list, because they decide which messages are
 * built and what the views are asked for.
 */
#include "web/WebServer.h"

#include "outputs/ClientQueue.h"
#include "outputs/ServerSocket.h"
#include "base/Diagnostic.h"
#include "base/ExitStatus.h"
#include "outputs/StreamSettings.h"
#include "web/LaneView.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>

struct WebServer::Browser {
    // Not owned through this pointer's type: Close hands the socket to deleteLater, and the
    // server's destructor deletes those still open.
    QWebSocket *socket;
    Feed feed;
    // 0 for the Lanes feed, which covers the whole store; otherwise counted from 1.
    int lane;
    QString address;
    // Kept per connection because CheckLimits passes it to ClientQueue::Overrun at each check,
    // together with the clock's elapsed milliseconds.
    qint64 softSince = -1;
};

namespace {

// What a page may send is nothing; a little is read and thrown away.
constexpr quint64 MaxIncomingBytes = 4096;

// The pages by their paths; every other file of the pages is asked for by
// its own name.
struct Page {
    const char *path;
    const char *file;
    // Whether the page needs an existing lane; if so, a bad ?lane= is answered 404 instead of the
    // page.
    bool perLane;
};

const Page Pages[] = {
    {"/", "index.html", true},
    {"/store", "store.html", false},
    {"/overlay", "overlay.html", true},
};

// Answer sends nosniff, so browsers go by this type alone. A script or style sheet with an ending
// not listed here would go out as octet-stream and be refused.
QByteArray TypeOf(const QString &strFile)
{
    if (strFile.endsWith(QLatin1String(".html")))
        return "text/html; charset=utf-8";
    if (strFile.endsWith(QLatin1String(".js")))
        return "text/javascript; charset=utf-8";
    if (strFile.endsWith(QLatin1String(".css")))
        return "text/css; charset=utf-8";
    return "application/octet-stream";
}

QByteArray Json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The default text stands for 503, so a newly used status needs a case of its own or it goes out
// with the wrong words.
QByteArray Reason(int Status)
{
    switch (Status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 426: return "Upgrade Required";
    case 431: return "Request Header Fields Too Large";
    default: return "Service Unavailable";
    }
}

} // namespace

// The page files live in this library; a static library's resources are
// registered by name, outside any namespace.
static void InitPages()
{
    Q_INIT_RESOURCE(pages);
}

WebServer::WebServer(QObject *parent, const WebSettings &settings, const QVector<POSController *> &lanes)
    : QObject(parent)
    , settings(settings)
    , server(std::make_unique<QTcpServer>())
    , sockets(std::make_unique<QWebSocketServer>(QStringLiteral("tilvara"), QWebSocketServer::NonSecureMode))
{
    InitPages();
    clock.start();
    for (int k = 0; k < lanes.size(); ++k) {
        auto *view = new LaneView(this, *lanes[k], k + 1);
        views.append(view);
        const int lane = k + 1;
        connect(view, &LaneView::Written, this, [this, lane](const QByteArray &data) {
            // The counts are asked first so that no JSON is built for a lane nobody watches.
            // Stream gets the bytes untouched as a binary message, while Live gets them decoded as
            // UTF-8, where invalid bytes become replacement characters.
            if (Watching(Feed::Stream, lane) > 0)
                SendTo(Feed::Stream, lane, data, true);
            if (Watching(Feed::Live, lane) > 0)
                SendTo(Feed::Live, lane,
                       Json({{QStringLiteral("type"), QStringLiteral("stream")},
                             {QStringLiteral("text"), QString::fromUtf8(data)}}),
                       false);
        });
        connect(view, &LaneView::Event, this,
                [this, lane](const QByteArray &json) { SendTo(Feed::Events, lane, json, false); });
        connect(view, &LaneView::Changed, this, [this, lane] {
            // std::exchange sets the flag and returns its old value, so a lane enters storeChanged
            // once however often it changes. With no store page open the flag stays unset, since a
            // new page is sent every lane anyway.
            if (Watching(Feed::Lanes, 0) > 0 && !std::exchange(storeDirty[lane], true))
                storeChanged.append(lane);
            if (Watching(Feed::Live, lane) > 0 && !liveDirty.contains(lane)) {
                // The set holds the lane until the zero timer fires, so ten changes in one turn of
                // the event loop still cause one PushState.
                liveDirty.insert(lane);
                // Once the request's every change is in.
                QTimer::singleShot(0, this, [this, lane] {
                    if (liveDirty.remove(lane))
                        PushState(lane);
                });
            }
        });
    }
    // One entry more than there are lanes, so lane numbers index directly: with 3 lanes there are
    // 4 entries, 0 for the store and 1 to 3 for the lanes.
    storeDirty.resize(lanes.size() + 1);
    for (QVector<int> &count : watching)
        count.resize(lanes.size() + 1);
    storeTimer.setInterval(StoreIntervalMs);
    connect(&storeTimer, &QTimer::timeout, this, &WebServer::PushLanes);
    // Send checks the limits too, but a browser to which nothing new is sent would otherwise go
    // unchecked as time passes.
    limitTimer.setInterval(1000);
    connect(&limitTimer, &QTimer::timeout, this, [this] {
        // The index stays put after a drop, because erasing moves the next browser into the same
        // place.
        for (size_t i = 0; i < browsers.size();)
            i += CheckLimits(*browsers[i]) ? 1 : 0;
    });
    connect(server.get(), &QTcpServer::newConnection, this, &WebServer::Accept);
    connect(sockets.get(), &QWebSocketServer::newConnection, this, &WebServer::Opened);
    sockets->setHandshakeTimeout(RequestTimeoutMs);
}

WebServer::~WebServer()
{
    for (const auto &browser : browsers) {
        // Without this, abort() could emit disconnected and run Close, which would erase from the
        // list while this loop walks it.
        disconnect(browser->socket, nullptr, this, nullptr);
        browser->socket->abort();
        delete browser->socket;
    }
}

std::optional<Failure> WebServer::Listen()
{
    server->setMaxPendingConnections(MaxConnections);
    if (server->listen(settings.address, settings.Port))
        return std::nullopt;
    return Fail(FailedStatus, QStringLiteral("--web: cannot listen on %1: %2")
                                  .arg(EndpointText(settings.address.toString(), settings.Port), server->errorString()));
}

quint16 WebServer::Port() const
{
    // Asks the socket rather than the settings, so a configured port 0 yields the port really
    // picked; it is 0 while the server is not listening.
    return server->serverPort();
}

QString WebServer::Url() const
{
    return QStringLiteral("http://%1/").arg(EndpointText(settings.address.toString(), Port()));
}

int WebServer::BrowserCount() const
{
    return int(browsers.size());
}

void WebServer::SetQueueLimits(const ClientQueue::Limits &queueLimits)
{
    // Takes effect at each browser's next CheckLimits, also for those already connected.
    limits = queueLimits;
}

void WebServer::Finish()
{
    // Stops new connections first; the WebSockets already open are then sent a close frame, and
    // flush pushes it out without waiting for the event loop.
    server->close();
    for (const auto &browser : browsers) {
        browser->socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("the till is closing"));
        browser->socket->flush();
    }
}

void WebServer::Accept()
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        // Bytes the system's send buffer has taken no longer count in bytesToWrite(), which
        // CheckLimits measures, so this size affects how soon a slow browser is noticed.
        socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, ServerSocket::SendBufferBytes);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Pending requests and open feeds share the limit. A refused socket never enters requests,
        // so it gets neither a reader nor a timeout.
        if (requests.size() + int(browsers.size()) >= MaxConnections) {
            Answer(socket, 503, "text/plain; charset=utf-8", "too many connections to the till's web pages\n");
            continue;
        }
        requests.insert(socket);
        // Covers a client that leaves before its request is answered; the pointer serves only as a
        // key here, as the socket is already being destroyed.
        connect(socket, &QObject::destroyed, this, [this, socket] { requests.remove(socket); });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { ReadRequest(socket); });
        // With the socket as context the timer dies with it. A socket already answered or turned
        // into a WebSocket is no longer in requests, so the timer then does nothing.
        QTimer::singleShot(RequestTimeoutMs, socket, [this, socket] {
            if (requests.contains(socket))
                Answer(socket, 408, "text/plain; charset=utf-8", "the request did not come in time\n");
        });
    }
}

void WebServer::Answer(QTcpSocket *socket, int Status, const QByteArray &type, const QByteArray &body, bool blHead)
{
    // Leaving requests and dropping readyRead come first, so neither the timeout nor late bytes
    // can produce a second answer.
    requests.remove(socket);
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    // Content-Length gives the size of the body even for HEAD, where the body itself is left out,
    // as HTTP expects.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(Status) + ' ' + Reason(Status) + "\r\nContent-Type: " + type
                      + "\r\nContent-Length: " + QByteArray::number(body.size())
                      + "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
                        "Content-Security-Policy: default-src 'self'; connect-src 'self'; img-src 'self' data:\r\n"
                        "Connection: close\r\n\r\n";
    socket->write(head);
    if (!blHead)
        socket->write(body);
    // Closes only after the queued bytes are written; the disconnected signal then deletes the
    // socket.
    socket->disconnectFromHost();
}

bool WebServer::OriginAllowed(const QByteArray &origin, const QByteArray &host) const
{
    if (origin.isEmpty())
        return true; // not a browser: a browser always names the page's origin
    const QString text = QString::fromLatin1(origin);
    if (settings.origins.contains(text, Qt::CaseInsensitive))
        return true;
    // The till's own pages: the origin is the host they were asked from, by
    // an address, localhost or this machine's name, never by a name that
    // someone else's page could point here.
    if (text.compare(QStringLiteral("http://") + QString::fromLatin1(host), Qt::CaseInsensitive) != 0)
        return false;
    QString name = QString::fromLatin1(host);
    if (name.startsWith(QLatin1Char('[')))
        name = name.mid(1, name.indexOf(QLatin1Char(']')) - 1);
    else if (name.contains(QLatin1Char(':')))
        name = name.left(name.lastIndexOf(QLatin1Char(':')));
    return !QHostAddress(name).isNull() || name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
           || name.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

// Returns 1 without a lane item and 0 for one that is not a number or not a lane. With 3 lanes,
// "lane=2" gives 2, while "lane=4" and "lane=x" give 0.
int WebServer::LaneOf(const QString &strQuery) const
{
    const QUrlQuery query(strQuery);
    if (!query.hasQueryItem(QStringLiteral("lane")))
        return 1;
    bool ok = false;
    const int lane = query.queryItemValue(QStringLiteral("lane")).toInt(&ok);
    return ok && lane >= 1 && lane <= views.size() ? lane : 0;
}

void WebServer::ReadRequest(QTcpSocket *socket)
{
    // Runs again at each readyRead until the head is whole. Peeking leaves the bytes in place, so
    // every run sees the request from its start and a WebSocket handshake can still be read later.
    const QByteArray peeked = socket->peek(HeadBytes);
    const int end = peeked.indexOf("\r\n\r\n");
    if (end < 0) {
        // With HeadBytes peeked and still no blank line, waiting is pointless, since peek would
        // never show more. A shorter piece just waits for the next readyRead or the timeout.
        if (peeked.size() >= HeadBytes)
            Answer(socket, 431, "text/plain; charset=utf-8", "the request's head is too large\n");
        return;
    }
    const QList<QByteArray> lines = peeked.left(end).split('\n');
    // Splitting at '\n' leaves a '\r' at the end of each line, which trimmed() removes; otherwise
    // it would stick to the last word or value.
    const QList<QByteArray> words = lines.first().trimmed().split(' ');
    if (words.size() != 3 || !words[2].startsWith("HTTP/1.")) {
        Answer(socket, 400, "text/plain; charset=utf-8", "not an HTTP request\n");
        return;
    }
    QByteArray origin, host, upgrade;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const int colon = line.indexOf(':');
        if (colon < 0)
            continue;
        // Header names are case-insensitive in HTTP, hence the lower case. Of a header that is
        // repeated, the last value counts.
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "origin")
            origin = value;
        else if (name == "host")
            host = value;
        else if (name == "upgrade")
            upgrade = value.toLower();
    }
    const QByteArray &method = words[0];
    const QString target = QString::fromLatin1(words[1]);
    const int question = target.indexOf(QLatin1Char('?'));
    const QString path = question < 0 ? target : target.left(question);
    const QString query = question < 0 ? QString() : target.mid(question + 1);
    const bool head = method == "HEAD";
    if (method != "GET" && !head) {
        Answer(socket, 405, "text/plain; charset=utf-8", "the till's web pages are read-only\n");
        return;
    }
    static const QStringList feeds = {QStringLiteral("/live"), QStringLiteral("/lanes"), QStringLiteral("/stream"),
                                      QStringLiteral("/events")};
    const int lane = LaneOf(query);
    const auto noLane = [&] {
        Answer(socket, 404, "text/plain; charset=utf-8",
               QStringLiteral("no such lane; this till has lanes 1 to %1\n").arg(views.size()).toUtf8(), head);
    };
    // The feeds are settled before the pages, so their names never reach the file lookup. /lanes
    // takes no lane, so a bad ?lane= does not matter to it.
    if (feeds.contains(path)) {
        if (upgrade != "websocket") {
            Answer(socket, 426, "text/plain; charset=utf-8", "a WebSocket feed: open it with a WebSocket client\n", head);
        } else if (lane == 0 && path != QLatin1String("/lanes")) {
            noLane();
        } else if (!OriginAllowed(origin, host)) {
            Answer(socket, 403, "text/plain; charset=utf-8",
                   "the origin " + origin + " may not open the till's feeds (see --web-origin)\n");
        } else {
            // The handshake is still in the socket, only peeked at.
            requests.remove(socket);
            // Ends this class's hold on the socket, including readyRead, before the WebSocket
            // server takes over. The deleteLater connection has the socket itself as receiver, so
            // it needs the second disconnect.
            disconnect(socket, nullptr, this, nullptr);
            disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            sockets->handleConnection(socket);
        }
        return;
    }
    const auto page = std::find_if(std::begin(Pages), std::end(Pages),
                                   [&path](const Page &p) { return path == QLatin1String(p.path); });
    // A path from the table gives its file; any other loses its leading slash, so "/store" gives
    // "store.html" and "/a.js" gives "a.js".
    const QString name = page != std::end(Pages) ? QLatin1String(page->file) : path.mid(1);
    QFile file(QStringLiteral(":/web/") + name);
    // Refusing a slash keeps the lookup to files directly under :/web/. An empty name comes from a
    // target such as "?lane=1", which has no path.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || !file.open(QIODevice::ReadOnly)) {
        Answer(socket, 404, "text/plain; charset=utf-8", "no such page\n", head);
        return;
    }
    if (page != std::end(Pages) && page->perLane && lane == 0) {
        noLane();
        return;
    }
    socket->read(end + 4);
    Answer(socket, 200, TypeOf(name), file.readAll(), head);
}

void WebServer::Opened()
{
    while (QWebSocket *socket = sockets->nextPendingConnection()) {
        const QUrl url = socket->requestUrl();
        const QString path = url.path();
        auto browser = std::make_unique<Browser>();
        browser->socket = socket;
        // ReadRequest lets only the four feed paths through, so what remains here is /events.
        browser->feed = path == QLatin1String("/live")    ? Feed::Live
                        : path == QLatin1String("/lanes") ? Feed::Lanes
                        : path == QLatin1String("/stream") ? Feed::Stream
                                                           : Feed::Events;
        // Parsed again from the WebSocket's own URL. The lower bound of 1 keeps the lane usable as
        // an index into views.
        browser->lane = browser->feed == Feed::Lanes ? 0 : std::max(1, LaneOf(url.query()));
        bool v4 = false;
        const quint32 mapped = socket->peerAddress().toIPv4Address(&v4);
        browser->address = EndpointText(v4 ? QHostAddress(mapped).toString() : socket->peerAddress().toString(),
                                        socket->peerPort());
        socket->setMaxAllowedIncomingFrameSize(MaxIncomingBytes);
        socket->setMaxAllowedIncomingMessageSize(MaxIncomingBytes);
        socket->setReadBufferSize(qint64(MaxIncomingBytes));
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { Close(socket); });
        Browser &added = *browser;
        browsers.push_back(std::move(browser));
        // Must precede Listened and State below, since both work from these counts.
        ++watching[size_t(added.feed)][added.lane];
        if (!limitTimer.isActive())
            limitTimer.start();
        if (added.lane > 0)
            Listened(added.lane);
        if (added.feed == Feed::Live) {
            const int pages = Watching(Feed::Live, added.lane);
            Send(added, Json(views[added.lane - 1]->State(pages, true)), false);
            // The other pages of the lane count this one too.
            if (pages > 1)
                PushState(added.lane);
        } else if (added.feed == Feed::Lanes) {
            // A new store page starts with every lane; after that PushLanes sends only those that
            // changed.
            QByteArray lanes;
            for (const LaneView *view : qAsConst(views))
                lanes += (lanes.isEmpty() ? "" : ",") + view->Summary();
            Send(added, LanesMessage(lanes), false);
            if (!storeTimer.isActive())
                storeTimer.start();
        }
    }
}

void WebServer::Send(Browser &browser, const QByteArray &message, bool blBinary)
{
    if (blBinary)
        browser.socket->sendBinaryMessage(message);
    else
        browser.socket->sendTextMessage(QString::fromUtf8(message));
    // Checked after queuing, so the message just sent counts towards the limits.
    CheckLimits(browser);
}

// After false the Browser no longer exists, because Close has erased it.
bool WebServer::CheckLimits(Browser &browser)
{
    const QString overrun = ClientQueue::Overrun(browser.socket->bytesToWrite(), limits, clock.elapsed(), browser.softSince);
    if (overrun.isEmpty())
        return true;
    WriteDiagnostic(ClientQueue::DroppedLine(QStringLiteral("client ") + browser.address, overrun));
    // The pointer is copied because Close destroys the Browser holding it. Disconnecting before
    // abort() keeps the disconnected signal from running Close as well as the direct call.
    QWebSocket *socket = browser.socket;
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    Close(socket);
    return false;
}

void WebServer::Close(QWebSocket *socket)
{
    const auto found = std::find_if(browsers.begin(), browsers.end(),
                                    [socket](const auto &browser) { return browser->socket == socket; });
    if (found == browsers.end())
        return;
    // Copied before the erase frees the Browser; the rest of the method still needs both.
    const Feed feed = (*found)->feed;
    const int lane = (*found)->lane;
    browsers.erase(found);
    --watching[size_t(feed)][lane];
    // Deferred because Close may be running inside the socket's own disconnected signal.
    socket->deleteLater();
    if (browsers.empty())
        limitTimer.stop();
    if (lane > 0)
        Listened(lane);
    // The lane's remaining pages are told the new number of viewers.
    if (feed == Feed::Live)
        PushState(lane);
    if (Watching(Feed::Lanes, 0) == 0) {
        storeTimer.stop();
        // Flags and list must be cleared together: a flag left set would keep its lane from ever
        // being appended again.
        for (const int changed : qAsConst(storeChanged))
            storeDirty[changed] = false;
        storeChanged.clear();
    }
}

// Needs a lane from 1, as views counts from 0. Stream browsers change neither setting.
void WebServer::Listened(int Lane)
{
    views[Lane - 1]->SetWatched(Watching(Feed::Live, Lane) > 0);
    views[Lane - 1]->SetEventsHeard(Watching(Feed::Events, Lane) > 0);
}

void WebServer::PushState(int Lane)
{
    const int pages = Watching(Feed::Live, Lane);
    if (pages == 0)
        return;
    SendTo(Feed::Live, Lane, Json(views[Lane - 1]->State(pages, false)), false);
}

void WebServer::SendTo(Feed feed, int Lane, const QByteArray &message, bool blBinary)
{
    // A browser dropped on the way leaves the list.
    for (size_t i = 0; i < browsers.size();) {
        const size_t before = browsers.size();
        if (browsers[i]->feed == feed && browsers[i]->lane == Lane)
            Send(*browsers[i], message, blBinary);
        i += browsers.size() == before ? 1 : 0;
    }
}

void WebServer::PushLanes()
{
    if (storeChanged.isEmpty())
        return;
    // Lanes are listed in the order they first changed; changes to 3, 1 and 3 within one interval
    // leave 3, 1 and go out as 1, 3.
    std::sort(storeChanged.begin(), storeChanged.end());
    QByteArray lanes;
    for (const int lane : qAsConst(storeChanged)) {
        lanes += (lanes.isEmpty() ? "" : ",") + views[lane - 1]->Summary();
        storeDirty[lane] = false;
    }
    // Emptied before sending, so that a Close during SendTo finds no lanes pending.
    storeChanged.clear();
    SendTo(Feed::Lanes, 0, LanesMessage(lanes), false);
}

QByteArray WebServer::LanesMessage(const QByteArray &summaries)
{
    return "{\"type\":\"lanes\",\"lanes\":[" + summaries + "]}";
}

int WebServer::Watching(Feed feed, int Lane) const
{
    // The Feed value is the array index, so a new feed also needs a larger watching array.
    return watching[size_t(feed)][Lane];
}
