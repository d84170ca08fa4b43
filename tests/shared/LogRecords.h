#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// The records of a till's --log of one event ("write", "held"...), in order.
QList<QJsonObject> LogRecords(const QString &strPath, const QString &strEvent);

// The stream the till wrote, as its log's write records have it.
QByteArray LoggedStream(const QString &strPath);
