/*
 * Builds the expected stream texts byte for byte from plain numbers, without adding anything up.
 */
#include "tests/shared/StreamTexts.h"

QByteArray Line(const char *name, qulonglong qty, qulonglong total)
{
    return QByteArray(name) + " x " + QByteArray::number(qty) + "\t\t\t\t$" + QByteArray::number(total) + "\n";
}

QByteArray Totals(qulonglong total, qulonglong paid, qulonglong balance)
{
    return "\nTotal:\t\t$" + QByteArray::number(total) + "\nPaid:\t\t$" + QByteArray::number(paid)
        + "\nBalance:\t\t$" + QByteArray::number(balance) + "\n\nTransaction Finish\n";
}

QList<QByteArray> WorkedExampleWrites()
{
    // The deleted Sandwich leaves 10 + 90 = 100 to pay, and 1000 paid gives a balance of 900.
    return {StartLine,          Line("Coffee", 2, 10), Line("Sandwich", 1, 8), Line("Apple Pie", 1, 90),
            "(Delete) " + Line("Sandwich", 1, 8), Totals(100, 1000, 900)};
}

QByteArray Numbered(int from, int to)
{
    QByteArray text;
    for (int i = from; i < to; ++i)
        text += "line " + QByteArray::number(i) + "\n";
    return text;
}
