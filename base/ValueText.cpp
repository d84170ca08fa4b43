#include "base/ValueText.h"

#include <QRegularExpression>

bool ReadWhole(const QString &text, qulonglong &value)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,20}$"));
    bool ok = false;
    const qulonglong read = text.toULongLong(&ok);
    if (!digits.match(text).hasMatch() || !ok)
        return false;
    value = read;
    return true;
}

bool ReadDecimal(const QString &text, double &value)
{
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,6})?$"));
    if (!number.match(text).hasMatch())
        return false;
    value = text.toDouble();
    return true;
}

bool ReadFraction(const QString &text, double &value)
{
    static const QRegularExpression number(QStringLiteral("^0*(1?)(?:\\.([0-9]+))?$"));
    const QRegularExpressionMatch match = number.match(text);
    // Digits before the point, and none but zeros after a 1.
    if (!match.hasMatch() || text.isEmpty() || text.startsWith(QLatin1Char('.'))
        || (!match.captured(1).isEmpty() && match.captured(2).count(QLatin1Char('0')) != match.captured(2).size()))
        return false;
    value = text.toDouble();
    return true;
}

bool ReadTime(const QString &text, int &ms)
{
    static const QRegularExpression time(QStringLiteral("^([0-9]{1,10})(?:\\.([0-9]{1,3}))?(ms|s)$"));
    const QRegularExpressionMatch match = time.match(text);
    if (!match.hasMatch() || (match.captured(3) == QLatin1String("ms") && !match.captured(2).isEmpty()))
        return false;
    qulonglong total = match.captured(1).toULongLong();
    if (match.captured(3) == QLatin1String("s"))
        total = total * 1000 + match.captured(2).leftJustified(3, QLatin1Char('0')).toULongLong();
    if (total > qulonglong(MaxTimeMs))
        return false;
    ms = int(total);
    return true;
}

QString TimeReason(const QString &text)
{
    return QStringLiteral("'%1' (write e.g. 500ms, 2s or 1.5s, up to 1 hour)").arg(text);
}

QString ReadSeed(const QString &text, quint64 &Seed)
{
    qulonglong value = 0;
    if (!ReadWhole(text, value))
        return QStringLiteral("'%1' is not a number from 0 to 18446744073709551615").arg(text);
    Seed = value;
    return {};
}

bool TextLines(const QByteArray &bytes, QStringList &lines, int &BadLine)
{
    lines.clear();
    QList<QByteArray> byteLines = bytes.split('\n');
    if (bytes.endsWith('\n'))
        byteLines.removeLast();
    for (QByteArray &byteLine : byteLines) {
        if (byteLine.endsWith('\r'))
            byteLine.chop(1);
        const QString line = QString::fromUtf8(byteLine);
        if (byteLine.contains('\0') || line.toUtf8() != byteLine) {
            BadLine = int(lines.size()) + 1;
            return false;
        }
        lines << line;
    }
    return true;
}
