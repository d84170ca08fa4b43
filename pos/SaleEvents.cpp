/*
 * Turns the signals of a controller and its ticket into numbered JSON events, keeping its own list
 * of the sale's lines. The first item after a sale's end opens the next one, and a cancel or
 * payment closes it with two events: the end itself and a summary of the sale. The ticket drops
 * deleted rows and is empty once a sale is over, so the lines and the last total have to be
 * remembered here.
 */
#include "pos/SaleEvents.h"

#include "base/TillId.h"
#include "outputs/StreamLog.h"
#include "pos/POSController.h"
#include "pos/POSModel.h"

#include <QMetaMethod>
#include <QStandardItemModel>

namespace {

QByteArray Number(qulonglong value)
{
    return QByteArray::number(value);
}

// Returns bare fields without braces, so the same text serves a single event and an entry of the
// summary's list. 3 at 250 gives quantity 3, price 250 and amount 750.
QByteArray LineFields(const QString &strName, qulonglong Qty, int Price)
{
    return "\"item\":" + StreamLog::JsonString(strName.toUtf8()) + ",\"quantity\":" + Number(Qty)
        + ",\"price\":" + QByteArray::number(Price) + ",\"amount\":" + Number(LineTotal(Qty, Price));
}

} // namespace

SaleEvents::SaleEvents(QObject *parent, const POSController &controller, const POSModel &model, int Lane)
    : QObject(parent)
    , model(model)
    , lane(Lane)
{
    connect(&controller, &POSController::Item, this, [this](qulonglong Qty, const QString &strName, int Price) {
        // Stays empty after the first item, and Emit() then takes the current time. The first item
        // passes firstTime, so its event and the summary's start agree exactly.
        QByteArray time;
        if (!open) {
            open = true;
            ++sale;
            lines.clear();
            // Kept whoever listens: the whole sale says when it began.
            time = firstTime = StreamLog::Now();
        }
        lines.append({strName, Qty, Price, false});
        Line("ring-up", time, Qty, strName, Price, 0);
    });
    // The ticket says which row goes just before it goes; ItemDeleted follows
    // once it is gone. Clearing the ticket at a sale's end removes rows too,
    // with no delete after it.
    connect(model.GetModel(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int First, int) { removingRow = First + 1; });
    connect(&model, &POSModel::ItemDeleted, this, [this](qulonglong Qty, const QString &strName, int Price) {
        // The row-th line of the ticket is the row-th line not yet deleted.
        int live = 0;
        // Deleted lines are skipped in the count. With A, B and C rung up and B already deleted,
        // removing row 2 counts A as 1, passes over B and marks C.
        for (SaleLine &line : lines) {
            if (!line.blDeleted && ++live == removingRow) {
                line.blDeleted = true;
                break;
            }
        }
        Line("delete", {}, Qty, strName, Price, removingRow);
    });
    connect(&controller, &POSController::Canceled, this, [this] { End("cancel", {}); });
    connect(&controller, &POSController::Completed, this, [this](qulonglong Cash) {
        End("pay", ",\"paid\":" + Number(Cash) + ",\"change\":" + Number(Cash - total));
    });
}

bool SaleEvents::Heard() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&SaleEvents::Event));
}

void SaleEvents::Line(const char *strRequest, const QByteArray &time, qulonglong Qty, const QString &strName,
                      int Price, int Row)
{
    // Refreshed even when no one listens, since End() runs after the ticket is cleared and has
    // only this copy.
    total = model.GetTotal();
    QByteArray fields = LineFields(strName, Qty, Price) + ",\"total\":" + Number(total);
    if (Row > 0)
        fields = "\"row\":" + QByteArray::number(Row) + ',' + fields;
    Emit(strRequest, time, fields);
}

void SaleEvents::End(const char *strEnd, const QByteArray &endFields)
{
    // One time for both closing events, so the end event and the summary's last time match.
    const QByteArray last = StreamLog::Now();
    const QByteArray totals = "\"total\":" + Number(total) + endFields;
    Emit(strEnd, last, totals);
    // Called even when unheard, with empty fields, so that the summary still takes its number.
    Emit("sale", last, Heard() ? Whole(strEnd, last) + totals : QByteArray());
    // Reset only after both events, which still need the lines and the total. The sale number
    // stays until the next first item raises it.
    open = false;
    total = 0;
    lines.clear();
}

// Ends in a comma because End() appends the totals. Deleted lines are listed with their amounts,
// so the amounts may add up to more than the total.
QByteArray SaleEvents::Whole(const char *strEnd, const QByteArray &last) const
{
    QByteArray whole = "\"end\":\"" + QByteArray(strEnd) + "\",\"first\":\"" + firstTime + "\",\"last\":\"" + last
        + "\",\"lines\":[";
    for (int k = 0; k < lines.size(); ++k) {
        const SaleLine &line = lines[k];
        whole += (k > 0 ? ",{" : "{") + LineFields(line.strName, line.Qty, line.Price) + ",\"deleted\":"
            + (line.blDeleted ? "true" : "false") + '}';
    }
    return whole + "],";
}

void SaleEvents::Emit(const char *strRequest, const QByteArray &time, const QByteArray &fields)
{
    // Counted before the check for listeners: after three unheard events, the first one heard
    // carries number 4.
    ++seq;
    if (!Heard())
        return;
    // The request is inserted unescaped, so it must be a plain word; the fields must already be
    // valid JSON and not empty, as a comma precedes them.
    emit Event("{\"till\":\"" + TillId() + "\",\"lane\":" + QByteArray::number(lane) + ",\"seq\":" + Number(seq)
               + ",\"sale\":" + Number(sale) + ",\"time\":\"" + (time.isEmpty() ? StreamLog::Now() : time)
               + "\",\"request\":\"" + strRequest + "\"," + fields + '}');
}
