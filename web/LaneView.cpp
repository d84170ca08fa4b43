/*
 * Turns the signals of one lane's engine into what web pages are shown. The constructor hooks up
 * to the controller, its model and its stream; from then on their signals keep the status, the
 * stream of the sale and the counters up to date, and Changed reports that a fresh picture is
 * worth fetching. State and Summary build their JSON on request, reading the ticket from the model
 * at that moment and adding the kept values. SetWatched and SetEventsHeard switch the costlier
 * parts on only while someone needs them.
 */
#include "web/LaneView.h"

#include "pos/FormatNumber.h"
#include "pos/POSController.h"
#include "pos/POSModel.h"
#include "pos/SaleEvents.h"
#include "pos/StreamFanout.h"
#include "outputs/StreamTarget.h"
#include "pos/TCPOutput.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QStandardItemModel>

// The controller is held by reference and must outlive the view. Servers and targets are connected
// as they exist now, so they have to be set up before the view is made.
LaneView::LaneView(QObject *parent, POSController &controller, int Lane)
    : QObject(parent)
    , controller(controller)
    , lane(Lane)
{
    POSModel *model = controller.Model();
    StreamFanout *stream = controller.Stream();
    connect(stream, &StreamFanout::Written, this, [this](const QByteArray &data) {
        // The end of a sale only sets the flag, so its stream stays readable until the first write
        // of the next one clears it here. The exchange resets the flag, so later writes append.
        if (std::exchange(saleEnded, false))
            saleBytes.clear();
        saleBytes += data;
        // Drops the oldest bytes and keeps the newest 65536: with 65000 held and 1000 arriving,
        // 464 go from the front.
        if (saleBytes.size() > MaxSaleBytes)
            saleBytes.remove(0, saleBytes.size() - MaxSaleBytes);
        emit Written(data);
        emit Changed();
    });
    // The status comes just before the ticket clears at a sale's end, so the
    // ticket it speaks of is taken with it.
    connect(model, &POSModel::UpdateMessage, this, [this](const QString &strMessage) {
        status = strMessage;
        if (watched)
            atStatus = Ticket();
        emit Changed();
    });
    // Completed and Canceled share this. It relies on atStatus, taken at the last status message,
    // because the model may already be empty by now.
    const auto ended = [this](bool blCanceled) {
        ++(blCanceled ? canceled : sales);
        if (watched) {
            last = atStatus;
            last.insert(QStringLiteral("canceled"), blCanceled);
            last.insert(QStringLiteral("status"), PlainStatus(status));
        }
        saleEnded = true;
        emit Changed();
    };
    connect(&controller, &POSController::Completed, this, [ended] { ended(false); });
    connect(&controller, &POSController::Canceled, this, [ended] { ended(true); });
    QStandardItemModel *items = model->GetModel();
    connect(items, &QAbstractItemModel::rowsInserted, this, &LaneView::Changed);
    connect(items, &QAbstractItemModel::rowsRemoved, this, &LaneView::Changed);
    // Either server may be null, and then has no signals to follow.
    for (TCPOutput *server : {stream->Server(), stream->CleanServer()}) {
        if (!server)
            continue;
        connect(server, &TCPOutput::ClientConnected, this, &LaneView::Changed);
        connect(server, &TCPOutput::ClientDisconnected, this, &LaneView::Changed);
    }
    for (StreamTarget *target : stream->Targets()) {
        connect(target, &StreamTarget::Up, this, &LaneView::Changed);
        connect(target, &StreamTarget::Down, this, &LaneView::Changed);
    }
    events = controller.Events();
}

void LaneView::SetWatched(bool blWatched)
{
    watched = blWatched;
}

void LaneView::SetEventsHeard(bool blHeard)
{
    // The stored connection doubles as the on/off state, so repeated calls with the same value
    // neither connect twice, which would emit each event twice, nor disconnect twice.
    if (blHeard && !eventsHeard)
        eventsHeard = connect(events, &SaleEvents::Event, this, &LaneView::Event);
    else if (!blHeard && eventsHeard)
        disconnect(std::exchange(eventsHeard, {}));
}

QString LaneView::PlainStatus(const QString &strHtml)
{
    static const QRegularExpression lineBreak(QStringLiteral("<br\\s*/?>"));
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QString text = strHtml;
    // Breaks go first, or the tag pattern would swallow them. Entities are decoded after the tags
    // are gone, so an escaped "<" in the text survives, and &amp; comes last so that "&amp;lt;"
    // ends as "&lt;" and not as "<".
    text.replace(lineBreak, QStringLiteral("\n")).remove(tag);
    return text.replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
}

QJsonObject LaneView::Ticket() const
{
    const QStandardItemModel *items = controller.Model()->GetModel();
    QJsonArray rows;
    for (int row = 0; row < items->rowCount(); ++row) {
        QJsonArray cells;
        for (int column = 0; column < items->columnCount(); ++column)
            cells.append(items->index(row, column).data().toString());
        rows.append(cells);
    }
    return {{QStringLiteral("rows"), rows}, {QStringLiteral("total"), FormatNumber(controller.Model()->GetTotal())}};
}

namespace {

int Clients(const StreamFanout &stream)
{
    int clients = 0;
    for (const TCPOutput *server : {stream.Server(), stream.CleanServer()})
        clients += server ? server->ClientCount() : 0;
    return clients;
}

} // namespace

QJsonObject LaneView::State(int Browsers, bool blWithStream) const
{
    const StreamFanout &stream = *controller.Stream();
    // Starts from the ticket, so rows and total are already in the object.
    QJsonObject state = Ticket();
    const QStandardItemModel *items = controller.Model()->GetModel();
    QJsonArray header;
    for (int column = 0; column < items->columnCount(); ++column)
        header.append(items->headerData(column, Qt::Horizontal).toString());
    QJsonArray targets;
    for (const StreamTarget *target : stream.Targets())
        targets.append(QJsonObject{{QStringLiteral("name"), target->Name()}, {QStringLiteral("up"), target->IsUp()}});
    const TCPOutput *server = stream.Server();
    state.insert(QStringLiteral("type"), QStringLiteral("state"));
    state.insert(QStringLiteral("lane"), lane);
    state.insert(QStringLiteral("open"), controller.CurrentState() == POSController::State::InTransaction);
    state.insert(QStringLiteral("header"), header);
    state.insert(QStringLiteral("status"), PlainStatus(status));
    if (blWithStream)
        state.insert(QStringLiteral("stream"), QString::fromUtf8(saleBytes));
    // QJsonValue has no unsigned 64-bit form; a double holds counts exactly up to 2^53.
    state.insert(QStringLiteral("sales"), double(sales));
    state.insert(QStringLiteral("canceled"), double(canceled));
    state.insert(QStringLiteral("clients"), Clients(stream));
    state.insert(QStringLiteral("browsers"), Browsers);
    // Port 0 tells the page that nothing is listening.
    state.insert(QStringLiteral("port"), server && server->IsListening() ? server->ServerPort() : 0);
    state.insert(QStringLiteral("targets"), targets);
    state.insert(QStringLiteral("faults"), !stream.HasFaults()  ? QStringLiteral("none")
                                           : stream.FaultsActive() ? QStringLiteral("on")
                                                                   : QStringLiteral("off"));
    // Left out until a sale has ended while the lane was watched.
    if (!last.isEmpty())
        state.insert(QStringLiteral("last"), last);
    return state;
}

QByteArray LaneView::Summary() const
{
    // Made by hand: the store page hears of hundreds of lanes a second.
    const POSModel &model = *controller.Model();
    const bool open = controller.CurrentState() == POSController::State::InTransaction;
    // Nothing is escaped here, so the total must stay free of quotes and backslashes.
    return "{\"lane\":" + QByteArray::number(lane) + ",\"open\":" + (open ? "true" : "false")
           + ",\"items\":" + QByteArray::number(model.RowCount()) + ",\"total\":\""
           + FormatNumber(model.GetTotal()).toLatin1() + "\",\"sales\":" + QByteArray::number(sales)
           + ",\"clients\":" + QByteArray::number(Clients(*controller.Stream())) + '}';
}
