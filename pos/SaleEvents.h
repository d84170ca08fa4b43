#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class POSController;
class POSModel;

// Each request of a sale as one JSON object, for a broker's events topic:
// the lane, the sale's number in this lane (from 1), the time (UTC), what
// was asked and its figures, and at the end the sale's totals. Made once per
// lane, from that lane's controller and ticket; it only watches them.
class SaleEvents : public QObject
{
    Q_OBJECT
public:
    SaleEvents(QObject *parent, const POSController &controller, const POSModel &model, int Lane);

Q_SIGNALS:
    void Event(QByteArray json);

private:
    // Whether anything takes the events: none are made for no one, though
    // the sales are still counted.
    bool Heard() const;
    void Emit(const char *strRequest, const QByteArray &fields);
    void Line(const char *strRequest, qulonglong Qty, const QString &strName, int Price);

    const POSModel &model;
    int lane;
    qulonglong sale = 0;
    bool open = false;
    // The ticket's total after the last item or delete, as the ticket has it.
    qulonglong total = 0;
};
