/*
 * Reads a file in one go and cuts its text at the line feeds.
 */
#include "tests/shared/FileLines.h"

#include <QFile>

QByteArray FileText(const QString &strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QByteArray> FileLines(const QString &strPath, bool &blWhole)
{
    const QByteArray text = FileText(strPath);
    blWhole = text.isEmpty() || text.endsWith('\n');
    QList<QByteArray> lines = text.split('\n');
    // "a\nb\n" splits into a, b and an empty piece, which is dropped here; an empty file leaves no
    // lines.
    if (blWhole)
        lines.removeLast();
    return lines;
}
