#include "pos/FormatNumber.h"

QString FormatNumber(qulonglong n)
{
    QString text = QString::number(n, 10);
    int pos = text.size() % 3;
    if (pos == 0)
        pos = 3;
    while (pos < text.size()) {
        text.insert(pos, QLatin1Char(','));
        pos += 4; // three digits and the comma just inserted
    }
    return text;
}
