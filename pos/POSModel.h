#pragma once

#include <QModelIndexList>
#include <QObject>
#include <QString>
#include <QVector>

#include <optional>

class QStandardItemModel;

// The ticket of the open sale: one row per item rung up, the running total and
// the status text of the message area.
// A line's total: the quantity times the unit price, the price widened with
// its sign and the product taken as unsigned 64-bit.
qulonglong LineTotal(qulonglong Qty, int Price);

// One row of the ticket as a deletion reports it: the stored quantity and unit
// price, and the name as the Item cell shows it.
struct TicketLine {
    qulonglong Qty;
    QString strName;
    int Price;
};

class POSModel : public QObject
{
    Q_OBJECT
public:
    explicit POSModel(QObject *parent);

    QStandardItemModel *GetModel() const;
    qulonglong GetTotal() const;
    // Each row's total, top to bottom.
    QVector<qulonglong> LineTotals() const;
    int RowCount() const;
    // False when the line total Qty x Price, or the ticket total with that line
    // added, would not fit in 64 unsigned bits (a negative price never fits).
    bool CanAppend(qulonglong Qty, int Price) const;
    // The row that RemoveItem would remove for these indexes, if any: the
    // first index, when it is a valid index of a row this ticket still has.
    std::optional<TicketLine> LineAt(const QModelIndexList &indexes) const;

    void AppendItem(qulonglong Qty, const QString &strName, int Price);
    void RemoveItem(const QModelIndexList &indexes);
    void OnCanceled();
    void OnCompleted(qulonglong Cash);

Q_SIGNALS:
    void ItemDeleted(qulonglong Qty, QString strName, int Price);
    void UpdateMessage(QString strMessage);

private:
    void ShowStatus(bool blCanceled, qulonglong Cash);
    void ClearItems();

    QStandardItemModel *model;
};
