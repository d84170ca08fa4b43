#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

class POSController;
class SaleEvents;

// What the web pages show of one lane, watched from its engine: the ticket as
// the window shows it, the status text, the stream of the sale as it stands,
// the sales so far, the clients and the targets. It only watches; its
// signals say when any of that changed, and hand on each write and event.
class LaneView : public QObject
{
    Q_OBJECT
public:
    // The stream of the sale that a page opened now is shown at most.
    static constexpr int MaxSaleBytes = 64 * 1024;

    LaneView(QObject *parent, POSController &controller, int Lane);

    int Lane() const { return lane; }
    // The live view's whole picture of the lane; Browsers counts the pages
    // that watch it. The sale's stream so far only for a page that opens.
    QJsonObject State(int Browsers, bool blWithStream) const;
    // The store page's line of the lane, a JSON object.
    QByteArray Summary() const;

    // The status text as plain lines ("\n" between them), as the message
    // area shows it.
    static QString PlainStatus(const QString &strHtml);

    // While a page watches the lane, the ticket of each sale is kept as it
    // ended, for the page to show a while longer; unwatched, none is made.
    void SetWatched(bool blWatched);
    // Event is emitted while this is on; off, the lane makes no events' text.
    void SetEventsHeard(bool blHeard);

Q_SIGNALS:
    void Changed();
    void Written(const QByteArray &data);
    void Event(const QByteArray &json);

private:
    QJsonObject Ticket() const;

    POSController &controller;
    SaleEvents *events;
    QMetaObject::Connection eventsHeard;
    int lane;
    bool watched = false;
    // The message area's text as it came (HTML).
    QString status;
    // The stream since the last sale ended, or of that sale until the next one starts.
    QByteArray saleBytes;
    bool saleEnded = false;
    qulonglong sales = 0, canceled = 0;
    // The ticket as it stood when the last sale ended, for a page that shows
    // it a little longer than the window does.
    QJsonObject last;
    QJsonObject atStatus;
};
