#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>

// A record of what left the till, one JSON object a line: every write with
// its bytes and how many clients and targets it reached, and every client's
// and target's coming and going. Each record is written through at once.
class StreamLog : public QObject
{
    Q_OBJECT
public:
    // Appends to the file; a file that cannot be opened is one stderr line.
    StreamLog(QObject *parent, const QString &strPath);

    bool IsOpen() const;

    void Write(const QByteArray &data, int Clients, int Targets);
    // strWho is "client" (strName its address) or "target" (strName as given).
    void Connected(const char *strWho, const QString &strName);
    void Disconnected(const char *strWho, const QString &strName, const QString &strReason);

    // A JSON string of the bytes, which are UTF-8: read back and encoded as
    // UTF-8 again, it gives the same bytes.
    static QByteArray JsonString(const QByteArray &utf8);
    // The time of a record: now, UTC, with milliseconds.
    static QByteArray Now();

    // The broker's outage, once it is back: what was held for it, and what
    // was dropped for want of room.
    void Held(const QString &strName, qint64 Messages, qint64 Bytes, qint64 DroppedMessages, qint64 DroppedBytes);

private:
    void Record(const QByteArray &fields);

    QFile file;
    bool failing = false;
};
