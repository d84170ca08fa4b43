/*
 * Builds the stream's lines. StreamFrames finds the bounds of a sale by comparing whole lines with
 * the start, finish and cancel lines, so these must each stay a single line.
 */
#include "pos/StreamText.h"

#include "pos/POSModel.h"

namespace StreamText {

QString StartLine()
{
    return QStringLiteral("Tavro Transaction Start\n");
}

QString ItemLine(const QString &strName, qulonglong Qty, int Price)
{
    // One pass, so that a "%2" inside a name is never taken for a marker.
    return QStringLiteral("%1 x %2\t\t\t\t$%3\n")
        .arg(strName, QString::number(Qty), QString::number(LineTotal(Qty, Price)));
}

QString DeleteLine(const QString &strName, qulonglong Qty, int Price)
{
    return ItemLine(QStringLiteral("(Delete) ") + strName, Qty, Price);
}

QString CancelLine()
{
    return QStringLiteral("=== CANCEL ===\n");
}

QString FinishLine()
{
    return QStringLiteral("Transaction Finish\n");
}

QString Totals(qulonglong Total, qulonglong Cash)
{
    // Cash must be at least Total: 20 paid on 12 gives 8, but the unsigned subtraction would wrap
    // to a huge number.
    return QStringLiteral("\nTotal:\t\t$%1\nPaid:\t\t$%2\nBalance:\t\t$%3\n\n")
               .arg(QString::number(Total), QString::number(Cash), QString::number(Cash - Total))
        + FinishLine();
}

} // namespace StreamText
