#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>

class POSController;
class POSModel;

// Each request of a sale as one JSON object, for the outputs that carry the
// sale's events: the run of the till (TillId), the lane, the event's number
// among the lane's events (from 1), the sale's number in this lane (from 1),
// the time (UTC), what was asked and its figures, and at the end the sale's
// totals, followed by the whole sale in one "sale" event. Made once per
// lane, from that lane's controller and ticket; it only watches them.
class SaleEvents : public QObject
{
    Q_OBJECT
public:
    SaleEvents(QObject *parent, const POSController &controller, const POSModel &model, int Lane);

Q_SIGNALS:
    void Event(QByteArray json);

private:
    // A line of the open sale, in the order it was rung up.
    struct SaleLine {
        QString strName;
        qulonglong Qty;
        int Price;
        bool blDeleted;
    };

    // Whether anything takes the events: none are made for no one (Emit
    // passes over its fields then), though the sales and the events are
    // still counted, so that a listener that comes later sees the same
    // numbers as one that was there from the start.
    bool Heard() const;
    void Emit(const char *strRequest, const QByteArray &time, const QByteArray &fields);
    void Line(const char *strRequest, const QByteArray &time, qulonglong Qty, const QString &strName, int Price,
              int Row);
    // The end's own event, then the whole sale's.
    void End(const char *strEnd, const QByteArray &endFields);
    // The whole sale's fields before its totals: how it ended, its first and
    // last times, and every line rung up, deleted ones marked.
    QByteArray Whole(const char *strEnd, const QByteArray &last) const;

    const POSModel &model;
    int lane;
    qulonglong sale = 0;
    qulonglong seq = 0;
    bool open = false;
    // The ticket's total after the last item or delete, as the ticket has it.
    qulonglong total = 0;
    QVector<SaleLine> lines;
    QByteArray firstTime;
    // The ticket's row (from 1) that is being removed, for its delete event.
    int removingRow = 0;
};
