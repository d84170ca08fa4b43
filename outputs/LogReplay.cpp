/*
 * Turns a log of one JSON object per line into the writes it recorded, in a single pass that stops
 * at the first bad line. Only write records go on to the time and bytes checks, so other events
 * pass without them.
 */
#include "outputs/LogReplay.h"

#include "base/ExitStatus.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

std::optional<Failure> ReadLoggedWrites(const QString &strPath, QVector<LoggedWrite> &writes)
{
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly))
        return Fail(BadCommandLine, QStringLiteral("--replay-log: cannot read '%1': %2").arg(strPath, file.errorString()));
    const auto refuse = [&strPath](int Line, const QString &strReason) {
        return Failure{BadCommandLine, QStringLiteral("%1:%2: %3").arg(strPath).arg(Line).arg(strReason)};
    };
    // A failed open leaves the caller's list as it was; a refusal further down leaves in it the
    // writes read before the bad line.
    writes.clear();
    int number = 0;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        ++number;
        // Comes before parsing, so a last line without its end is refused even when its JSON is
        // whole.
        if (!line.endsWith('\n'))
            return refuse(number, QStringLiteral("the record is cut off before its line end"));
        line.chop(1);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return refuse(number, QStringLiteral("not a record of a log (a JSON object on one line)"));
        const QJsonObject record = document.object();
        if (!record.value(QLatin1String("event")).isString())
            return refuse(number, QStringLiteral("a record without its event"));
        if (record.value(QLatin1String("event")).toString() != QLatin1String("write"))
            continue;
        // Text without a zone is read as local time, so the milliseconds stored then depend on the
        // machine's zone.
        const QDateTime time = QDateTime::fromString(record.value(QLatin1String("time")).toString(), Qt::ISODateWithMs);
        if (!time.isValid())
            return refuse(number, QStringLiteral("a write whose time is not a time of the log"));
        if (!record.value(QLatin1String("bytes")).isString())
            return refuse(number, QStringLiteral("a write without its bytes"));
        writes.append({time.toMSecsSinceEpoch(), record.value(QLatin1String("bytes")).toString().toUtf8()});
    }
    return std::nullopt;
}
