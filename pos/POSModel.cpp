/*
 * Keeps the ticket as a table whose cells show formatted text and carry the exact number under
 * Qt::UserRole. Totals and deleted lines are read back from those numbers, never parsed from the
 * text. No running sum is stored: GetTotal() adds up the rows each time, so a removal needs no
 * correction. Appending, cancelling and completing each emit a status text, and the last two do so
 * before they empty the table.
 */
#include "pos/POSModel.h"

#include "pos/FormatNumber.h"
#include "pos/SaleRules.h"

#include <QList>
#include <QStandardItem>
#include <QStandardItemModel>

namespace {

// The order is shared with the header labels and with the cell list in AppendItem(); all three
// must change together.
enum Column { ItemColumn = 0, PriceColumn = 1, QtyColumn = 2, TotalColumn = 3 };

const int LeftAlignment = Qt::AlignLeft | Qt::AlignVCenter;      // 129
const int CentreAlignment = Qt::AlignHCenter | Qt::AlignVCenter; // 132

QStandardItem *NewCell(const QString &text, int alignment)
{
    auto *cell = new QStandardItem(text);
    cell->setToolTip(text);
    cell->setTextAlignment(Qt::Alignment(alignment));
    return cell;
}

QStandardItem *NewNumberCell(qulonglong value)
{
    QStandardItem *cell = NewCell(FormatNumber(value), CentreAlignment);
    cell->setData(QVariant::fromValue<qulonglong>(value), Qt::UserRole);
    return cell;
}

// A negative price wraps: -1 becomes 2^64 - 1. CanAppend() is what keeps such a price from
// reaching a total.
qulonglong Widen(int Price)
{
    return static_cast<qulonglong>(static_cast<qlonglong>(Price));
}

} // namespace

// Wraps silently modulo 2^64, so it is exact only for lines that TotalWithLine() accepts. 3 at 250
// gives 750.
qulonglong LineTotal(qulonglong Qty, int Price)
{
    return Qty * Widen(Price);
}

POSModel::POSModel(QObject *parent)
    : QObject(parent)
    , model(new QStandardItemModel(this))
{
    model->setHorizontalHeaderLabels({QStringLiteral("Item"), QStringLiteral("Price"),
                                      QStringLiteral("Qty"), QStringLiteral("Total")});
    model->setHeaderData(ItemColumn, Qt::Horizontal, LeftAlignment, Qt::TextAlignmentRole);
    for (int section = PriceColumn; section <= TotalColumn; ++section)
        model->setHeaderData(section, Qt::Horizontal, CentreAlignment, Qt::TextAlignmentRole);
}

QStandardItemModel *POSModel::GetModel() const
{
    return model;
}

// The sum cannot wrap as long as every row was admitted by CanAppend(), and removing rows only
// lowers it.
qulonglong POSModel::GetTotal() const
{
    qulonglong total = 0;
    for (int row = 0; row < model->rowCount(); ++row)
        total += model->index(row, TotalColumn).data(Qt::UserRole).toULongLong();
    return total;
}

QVector<qulonglong> POSModel::LineTotals() const
{
    QVector<qulonglong> totals;
    totals.reserve(model->rowCount());
    for (int row = 0; row < model->rowCount(); ++row)
        totals.append(model->index(row, TotalColumn).data(Qt::UserRole).toULongLong());
    return totals;
}

int POSModel::RowCount() const
{
    return model->rowCount();
}

// The answer holds for the ticket as it stands now; after another append it has to be asked again.
bool POSModel::CanAppend(qulonglong Qty, int Price) const
{
    return TotalWithLine(GetTotal(), Qty, Price).has_value();
}

// Checks nothing itself, so the caller asks CanAppend() first. The table takes ownership of the
// new cells.
void POSModel::AppendItem(qulonglong Qty, const QString &strName, int Price)
{
    model->appendRow(QList<QStandardItem *>{NewCell(strName, LeftAlignment),
                                            NewNumberCell(Widen(Price)),
                                            NewNumberCell(Qty),
                                            NewNumberCell(LineTotal(Qty, Price))});
    ShowStatus(false, 0);
}

std::optional<TicketLine> POSModel::LineAt(const QModelIndexList &indexes) const
{
    if (indexes.isEmpty())
        return std::nullopt;
    // The view allows one selected row; an index that is not a row of this
    // ticket (stale or foreign) must not produce a delete line.
    const QModelIndex &first = indexes.first();
    if (!first.isValid() || first.model() != model || first.row() >= model->rowCount())
        return std::nullopt;
    // Only the row of the index counts; the selected cell may be in any column.
    const int row = first.row();
    return TicketLine{model->index(row, QtyColumn).data(Qt::UserRole).toULongLong(),
                      model->index(row, ItemColumn).data(Qt::DisplayRole).toString(),
                      model->index(row, PriceColumn).data(Qt::UserRole).toInt()};
}

void POSModel::RemoveItem(const QModelIndexList &indexes)
{
    // Copied out first, because removing the row destroys the cells it is read from.
    const std::optional<TicketLine> line = LineAt(indexes);
    if (!line)
        return;
    // The table announces the row before removing it, and SaleEvents notes its number then.
    // ItemDeleted must follow the removal, so that the total read in its slot no longer includes
    // the line.
    model->removeRows(indexes.first().row(), 1);
    emit ItemDeleted(line->Qty, line->strName, line->Price);
}

void POSModel::OnCanceled()
{
    ShowStatus(true, 0);
    ClearItems();
}

void POSModel::OnCompleted(qulonglong Cash)
{
    // Must come before the clearing: on an empty ticket the total would read 0 and the balance
    // would be the whole cash.
    ShowStatus(false, Cash);
    ClearItems();
}

// A cancel wins over the figures; non-zero cash shows a payment, and zero shows the running total
// with nothing paid. Total 750 with cash 1000 shows a balance of 250, which relies on Cash not
// being below the total.
void POSModel::ShowStatus(bool blCanceled, qulonglong Cash)
{
    const qulonglong total = GetTotal();
    QString strMessage;
    if (blCanceled)
        strMessage = QStringLiteral("<span style=\"color: red\">Canceled</span>");
    else if (Cash != 0)
        strMessage = QStringLiteral("<span style=\"color: red\">Total: $%1</span><br/>"
                                    "Paid: $%2<br/>Balance: $%3")
                         .arg(FormatNumber(total), FormatNumber(Cash), FormatNumber(Cash - total));
    else
        strMessage = QStringLiteral("<span style=\"color: red\">Total: $%1</span><br/>Paid: --")
                         .arg(FormatNumber(total));
    emit UpdateMessage(strMessage);
}

void POSModel::ClearItems()
{
    // Removes the rows alone; the table's clear() would take the column headers too.
    model->removeRows(0, model->rowCount());
}
