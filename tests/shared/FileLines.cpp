#include "tests/shared/FileLines.h"

#include <QFile>

QList<QByteArray> FileLines(const QString &strPath, bool &blWhole)
{
    QFile file(strPath);
    const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    blWhole = text.isEmpty() || text.endsWith('\n');
    QList<QByteArray> lines = text.split('\n');
    if (blWhole)
        lines.removeLast();
    return lines;
}
