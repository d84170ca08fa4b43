/*
 * Runs a sale as a two-state machine: the first ring-up opens it, and a cancel, a payment or the
 * till's end closes it. A handler tests the request first and returns false with nothing changed
 * when it does not count. Otherwise it sends the stream text, changes the ticket and then emits
 * its signal. SaleEvents listens to those signals and reads the ticket in its slots, so the order
 * of the last two steps shapes the figures it reports. The texts come from StreamText, or from the
 * StreamFormat when the settings hold one.
 */
#include "pos/POSController.h"

#include "outputs/MqttOutput.h"
#include "pos/POSModel.h"
#include "pos/SaleEvents.h"
#include "pos/SaleRules.h"
#include "pos/StreamFanout.h"
#include "pos/StreamText.h"

#include <optional>

namespace {

StreamSettings OnPort(quint16 Port)
{
    StreamSettings settings;
    settings.Port = Port;
    return settings;
}

StreamFormat::Values LineValues(const QString &strName, qulonglong Qty, int Price, int Row)
{
    StreamFormat::Values values;
    values.strName = strName;
    values.Qty = Qty;
    values.Price = Price;
    values.Amount = LineTotal(Qty, Price);
    values.Row = Row;
    return values;
}

} // namespace

POSController::POSController(QObject *parent, quint16 Port)
    : POSController(parent, OnPort(Port))
{
}

POSController::POSController(QObject *parent, const StreamSettings &settings, StreamLog *openLog)
    : QObject(parent)
{
    // The signal carries no row, so the text is rendered with row 0, which no real row has, as
    // they count from 1.
    connect(this, &POSController::DeletedItem, this, [this](qulonglong Qty, const QString &strName, int Price) {
        Send(DeleteText(strName, Qty, Price, 0));
    });
    // The till is idle from the start; the keypad hears of it once the window
    // is up and the event loop runs.
    QMetaObject::invokeMethod(
        this, [this] { if (state == State::Idle) emit IdleEntered(); }, Qt::QueuedConnection);

    stream = new StreamFanout(this, settings, openLog);
    lane = settings.Lane;
    format = settings.format;
}

void POSController::ConnectModel(POSModel *model)
{
    this->model = model;
    connect(model, &POSModel::UpdateMessage, this, &POSController::UpdateMessage);
    // Takes the lane read from the settings in the constructor. The outputs below are connected
    // only if they exist, and SaleEvents builds no JSON while nothing is connected to it.
    events = new SaleEvents(this, *this, *model, lane);
    if (MqttOutput *mqtt = stream->Mqtt())
        connect(events, &SaleEvents::Event, mqtt, &MqttOutput::PublishEvent);
    if (stream->EventsServer())
        connect(events, &SaleEvents::Event, stream, &StreamFanout::SendEvent);
}

bool POSController::RingUp(qulonglong Qty, const QString &strName, int Price)
{
    // An item whose totals would not fit in 64 bits rings up nothing, writes
    // nothing and opens no sale.
    if (!model->CanAppend(Qty, Price))
        return false;
    // Taken before the append, so the new line's row is one past the present count: 1 on an empty
    // ticket, 4 after three lines.
    const int row = model->RowCount() + 1;
    if (state == State::Idle) {
        state = State::InTransaction;
        // Counted before StartText() is built, because Formatted() stamps the current number on
        // the text; the first sale reads 1.
        ++sale;
        QStringList texts = {StartText(), ItemText(strName, Qty, Price, row)};
        // A format may render either text as empty; such a text is dropped here because this path
        // bypasses the check in Send().
        texts.removeAll(QString());
        stream->SendTogether(texts);
    } else {
        Send(ItemText(strName, Qty, Price, row));
    }
    // The line must be on the ticket before Item goes out: SaleEvents asks for the total in its
    // slot and would otherwise miss this line.
    model->AppendItem(Qty, strName, Price);
    emit Item(Qty, strName, Price);
    return true;
}

bool POSController::Delete(const QModelIndexList &indexes)
{
    // Not filtered by the state: while idle the ticket is empty, so there is
    // no row to find.
    const std::optional<TicketLine> line = model->LineAt(indexes);
    if (!line)
        return false;
    // Uses the copy taken by LineAt(), with the view's row from 0 turned into one from 1. Deleting
    // the last row leaves the sale open, so it still has to end in Cancel() or Pay().
    Send(DeleteText(line->strName, line->Qty, line->Price, indexes.first().row() + 1));
    model->RemoveItem(indexes);
    emit DeleteItem(indexes);
    return true;
}

bool POSController::Cancel()
{
    if (state != State::InTransaction)
        return false;
    Send(CancelText(model->GetTotal()));
    model->OnCanceled();
    emit Canceled();
    EnterIdle();
    return true;
}

bool POSController::Pay(qulonglong Cash)
{
    if (state != State::InTransaction)
        return false;
    const qulonglong total = model->GetTotal();
    if (!PaysFor(Cash, total))
        return false; // the typed amount stays on the keypad for a correction
    // Nothing typed becomes the exact total before any text is made. On a total of 750, cash 0
    // turns into 750 with change 0, while 1000 stays and gives change 250.
    Cash = Tendered(Cash, total);
    // The totals are taken before the model clears the ticket.
    Send(TotalsText(total, Cash));
    model->OnCompleted(Cash);
    emit Completed(Cash);
    // Comes last, so slots on Completed still find the state InTransaction, and the keypad is
    // cleared only after they have run.
    EnterIdle();
    return true;
}

POSController::State POSController::CurrentState() const
{
    return state;
}

TCPOutput *POSController::Output() const
{
    return stream->Server();
}

StreamFanout *POSController::Stream() const
{
    return stream;
}

POSModel *POSController::Model() const
{
    return model;
}

SaleEvents *POSController::Events() const
{
    return events;
}

void POSController::Shutdown(int msecs)
{
    Shutdown({this}, msecs);
}

void POSController::Shutdown(const QVector<POSController *> &lanes, int msecs)
{
    QVector<StreamFanout *> streams;
    for (POSController *lane : lanes) {
        // A till switched off voids its open sale, so that every sale on the
        // stream ends in a cancel line or a totals block.
        if (lane->state == State::InTransaction) {
            lane->Send(lane->CancelText(lane->model ? lane->model->GetTotal() : 0));
            // Set directly instead of through EnterIdle(), so no IdleEntered goes out. A second
            // Shutdown() then finds the lane idle and does not void the sale twice. Canceled must
            // precede Finish() below, as it makes SaleEvents emit the sale's closing events.
            lane->state = State::Idle;
            emit lane->Canceled();
        }
        streams.append(lane->stream);
    }
    StreamFanout::Finish(streams, msecs);
}

// Needs a format; callers test for one first. Lane and sale are filled in here for every text, and
// the clock is read only when the text shows a time.
QString POSController::Formatted(StreamFormat::Text text, StreamFormat::Values values) const
{
    values.Lane = lane;
    values.Sale = sale;
    return format->Render(text, values, format->ShowsTime(text) ? QDateTime::currentDateTime() : QDateTime());
}

QString POSController::StartText() const
{
    return format ? Formatted(StreamFormat::Start, {}) : StreamText::StartLine();
}

QString POSController::ItemText(const QString &strName, qulonglong Qty, int Price, int Row) const
{
    if (!format)
        return StreamText::ItemLine(strName, Qty, Price);
    return Formatted(StreamFormat::Item, LineValues(strName, Qty, Price, Row));
}

QString POSController::DeleteText(const QString &strName, qulonglong Qty, int Price, int Row) const
{
    if (!format)
        return StreamText::DeleteLine(strName, Qty, Price);
    return Formatted(StreamFormat::Delete, LineValues(strName, Qty, Price, Row));
}

QString POSController::CancelText(qulonglong Total) const
{
    if (!format)
        return StreamText::CancelLine();
    StreamFormat::Values values;
    values.Total = Total;
    return Formatted(StreamFormat::Cancel, values);
}

QString POSController::TotalsText(qulonglong Total, qulonglong Cash) const
{
    if (!format)
        return StreamText::Totals(Total, Cash);
    StreamFormat::Values values;
    values.Total = Total;
    values.Paid = Cash;
    // Unsigned, so Cash must not be below Total; Pay() ensures that through PaysFor() and
    // Tendered().
    values.Change = Cash - Total;
    return Formatted(StreamFormat::Totals, values);
}

void POSController::Send(const QString &strText)
{
    if (!strText.isEmpty())
        stream->Send(strText);
}

void POSController::EnterIdle()
{
    // Changed before the signal, so a slot that asks for the state sees Idle.
    state = State::Idle;
    emit IdleEntered();
}
