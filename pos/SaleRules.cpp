/*
 * Stateless rules: each answer depends on the arguments alone, so checking a request ahead and
 * carrying it out agree. The ticket uses TotalWithLine() to admit lines, and Pay() uses PaysFor()
 * and Tendered().
 */
#include "pos/SaleRules.h"

std::optional<qulonglong> KeypadPress(qulonglong Count, const QString &strKey)
{
    // From 12, "00" gives 1200 and "5" gives 125; backspace drops the last digit, and 0 stays 0.
    qulonglong value = 0;
    if (strKey == QLatin1String(BackspaceKey))
        value = Count / 10;
    else if (strKey == QLatin1String(DoubleZeroKey))
        value = Count * 100;
    else if (strKey.size() == 1 && strKey[0] >= QLatin1Char('0') && strKey[0] <= QLatin1Char('9'))
        value = Count * 10 + qulonglong(strKey[0].unicode() - '0');
    else
        return std::nullopt;
    // At the limit itself another digit is refused, but backspace still works.
    if (value > KeypadLimit)
        return std::nullopt;
    return value;
}

qulonglong QuantityOf(qulonglong Count)
{
    return Count == 0 ? 1 : Count;
}

std::optional<qulonglong> TotalWithLine(qulonglong Total, qulonglong Qty, int Price)
{
    // The builtins check the exact mathematical result against the target
    // type, so a negative price with a non-zero quantity is refused as well.
    qulonglong line = 0;
    qulonglong total = 0;
    // The sum is tried only once the product is known to be exact. 3 at 250 on a total of 500
    // gives 1250.
    if (__builtin_mul_overflow(Qty, Price, &line) || __builtin_add_overflow(Total, line, &total))
        return std::nullopt;
    return total;
}

qulonglong Tendered(qulonglong Cash, qulonglong Total)
{
    return Cash == 0 ? Total : Cash;
}

bool PaysFor(qulonglong Cash, qulonglong Total)
{
    // Cash 0 counts as the exact total and so pays; 500 on 750 does not.
    return Tendered(Cash, Total) >= Total;
}

namespace {

QString NoSaleOpen()
{
    return QStringLiteral("no sale open");
}

} // namespace

QString CashRefusal(bool blOpen, qulonglong Cash, qulonglong Total)
{
    if (!blOpen)
        return NoSaleOpen();
    // Asked only with a sale open, as the totals mean nothing otherwise.
    if (PaysFor(Cash, Total))
        return {};
    return QStringLiteral("cash $%1 is less than the total of $%2").arg(Cash).arg(Total);
}

QString CancelRefusal(bool blOpen)
{
    return blOpen ? QString() : NoSaleOpen();
}

QString KeypadRefusal(const QString &strTyped)
{
    return QStringLiteral("%1 passes the keypad's limit of %2").arg(strTyped).arg(KeypadLimit);
}

QString TotalRefusal()
{
    return QStringLiteral("the ticket's total would not fit in 64 bits");
}
