/*
 * Picks records out of a log with one JSON object per line and joins the text of its write records
 * into a single stream.
 */
#include "tests/shared/LogRecords.h"

#include <QFile>
#include <QJsonDocument>

QList<QJsonObject> LogRecords(const QString &strPath, const QString &strEvent)
{
    QList<QJsonObject> found;
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly))
        return found;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // A blank or cut-off line parses to an empty object, whose event is empty, so it does not
        // match a named event.
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (record.value(QStringLiteral("event")).toString() == strEvent)
            found << record;
    }
    return found;
}

QByteArray LoggedStream(const QString &strPath)
{
    QByteArray stream;
    for (const QJsonObject &write : LogRecords(strPath, QStringLiteral("write")))
        stream += write.value(QStringLiteral("bytes")).toString().toUtf8();
    return stream;
}
