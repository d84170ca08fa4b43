/*
 * Appends JSON records to a file. The public methods build the fields as ready JSON text without
 * braces, escaping free text through JsonString, and Record adds the time, writes the line and
 * reports when writing starts or stops failing.
 */
#include "pos/StreamLog.h"

#include "pos/Diagnostic.h"

#include <QDateTime>

StreamLog::StreamLog(QObject *parent, const QString &strPath)
    : QObject(parent)
    , file(strPath)
{
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        WriteDiagnostic(QStringLiteral("--log: cannot open %1: %2").arg(strPath, file.errorString()));
}

bool StreamLog::IsOpen() const
{
    return file.isOpen();
}

void StreamLog::Write(const QByteArray &data, int Clients, int Targets)
{
    Record("\"event\":\"write\",\"bytes\":" + JsonString(data) + ",\"clients\":" + QByteArray::number(Clients)
           + ",\"targets\":" + QByteArray::number(Targets));
}

void StreamLog::Connected(const char *strWho, const QString &strName)
{
    // The first piece must be a QByteArray, since C++ cannot add two char pointers. strWho becomes
    // a key unescaped, so it must need no escaping.
    Record(QByteArray("\"event\":\"connect\",\"") + strWho + "\":" + JsonString(strName.toUtf8()));
}

void StreamLog::Disconnected(const char *strWho, const QString &strName, const QString &strReason)
{
    Record(QByteArray("\"event\":\"disconnect\",\"") + strWho + "\":" + JsonString(strName.toUtf8())
           + ",\"reason\":" + JsonString(strReason.toUtf8()));
}

void StreamLog::Held(const QString &strName, qint64 Messages, qint64 Bytes, qint64 DroppedMessages, qint64 DroppedBytes)
{
    Record("\"event\":\"held\",\"target\":" + JsonString(strName.toUtf8()) + ",\"messages\":"
           + QByteArray::number(Messages) + ",\"bytes\":" + QByteArray::number(Bytes) + ",\"dropped\":"
           + QByteArray::number(DroppedMessages) + ",\"dropped_bytes\":" + QByteArray::number(DroppedBytes));
}

QByteArray StreamLog::Now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1();
}

QByteArray StreamLog::JsonString(const QByteArray &utf8)
{
    static const char hex[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(utf8.size() + 8);
    out += '"';
    for (const char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (uchar(c) < 0x20) {
                out += "\\u00";
                out += hex[uchar(c) >> 4];
                out += hex[uchar(c) & 15];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

void StreamLog::Record(const QByteArray &fields)
{
    // After a failed open, reported once by the constructor, records are dropped silently.
    if (!file.isOpen())
        return;
    const QByteArray line = "{\"time\":\"" + Now() + "\"," + fields + "}\n";
    // A short write counts as failed. While failing is false, a full write compares true with true
    // and returns; the first failure compares false with true and is reported.
    const bool written = file.write(line) == line.size();
    // A full disk says so once, and once more when it has room again.
    if (written == !failing)
        return;
    failing = !written;
    WriteDiagnostic(failing ? QStringLiteral("--log: cannot write to %1: %2").arg(file.fileName(), file.errorString())
                            : QStringLiteral("--log: writing to %1 again").arg(file.fileName()));
}
