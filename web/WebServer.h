#pragma once

#include "base/Failure.h"
#include "outputs/ClientQueue.h"
#include "web/WebSettings.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QVector>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class LaneView;
class POSController;
class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

// The till's web pages and feeds, read-only, on a port of their own. Every
// page file is compiled into the program. On one port:
//   /                  the live view of a lane (?lane=K, default 1)
//   /store             every lane at a glance
//   /overlay           a lane's sale for a video mixer (?lane=K&clear=S)
//   /live, /lanes      the WebSockets those pages read (JSON)
//   /stream            a lane's stream, each write one binary message of
//                      exactly its bytes
//   /events            a lane's sale events (SaleEvents), one a message
// A browser is a client like any other: what waits for it is bounded by the
// same limits as a TCP client's, and one that stops reading is dropped with
// the same line. A WebSocket is opened only from the till's own pages or the
// origins of the settings.
class WebServer : public QObject
{
    Q_OBJECT
public:
    // How often the store page hears of the lanes that changed.
    static constexpr int StoreIntervalMs = 250;
    // Connections at once, pages and feeds together; past it a request is
    // answered 503.
    static constexpr int MaxConnections = 1024;
    // A request's head must come whole within this, and fit in HeadBytes.
    static constexpr int RequestTimeoutMs = 10000;
    static constexpr int HeadBytes = 8192;

    // lanes: lane 1 first; each is watched from now on.
    WebServer(QObject *parent, const WebSettings &settings, const QVector<POSController *> &lanes);
    ~WebServer() override;

    // Why the pages cannot be served, if they cannot.
    std::optional<Failure> Listen();
    quint16 Port() const;
    // What a browser opens: http://ADDRESS:PORT/
    QString Url() const;
    // WebSockets open now.
    int BrowserCount() const;

    void SetQueueLimits(const ClientQueue::Limits &limits);

    // The end of the till: every WebSocket is told the till is going.
    void Finish();

private:
    enum class Feed { Live, Lanes, Stream, Events };
    struct Browser;

    void Accept();
    void ReadRequest(QTcpSocket *socket);
    void Answer(QTcpSocket *socket, int Status, const QByteArray &type, const QByteArray &body, bool blHead = false);
    bool OriginAllowed(const QByteArray &origin, const QByteArray &host) const;
    void Opened();
    void Send(Browser &browser, const QByteArray &message, bool blBinary);
    // To every browser of the feed and lane (0 for the store's).
    void SendTo(Feed feed, int Lane, const QByteArray &message, bool blBinary);
    // Drops a browser over its limits; false if it did.
    bool CheckLimits(Browser &browser);
    void Close(QWebSocket *socket);
    // Tells the lane's view what its browsers now ask of it.
    void Listened(int Lane);
    void PushState(int Lane);
    void PushLanes();
    // The store page's message of the lanes' summaries, comma-separated.
    static QByteArray LanesMessage(const QByteArray &summaries);
    int Watching(Feed feed, int Lane) const;
    int LaneOf(const QString &strQuery) const;

    WebSettings settings;
    std::unique_ptr<QTcpServer> server;
    std::unique_ptr<QWebSocketServer> sockets;
    QVector<LaneView *> views;
    std::vector<std::unique_ptr<Browser>> browsers;
    QSet<QTcpSocket *> requests;
    // Lanes whose live view has a change not yet sent; lanes changed since
    // the store page last heard.
    QSet<int> liveDirty;
    // Whether each lane (from 1) changed since the store page last heard,
    // and those lanes.
    QVector<bool> storeDirty;
    QVector<int> storeChanged;
    // The browsers of each feed, for each lane (0: the store's).
    std::array<QVector<int>, 4> watching;
    QTimer storeTimer, limitTimer;
    QElapsedTimer clock;
    ClientQueue::Limits limits = ClientQueue::DefaultLimits;
};
