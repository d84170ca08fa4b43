/*
 * KeyOf parses an event into till, lane and seq, and both list functions build on it.
 * WithoutRepeatedEvents drops exact repeats, after which EventsNumbered can demand an unbroken
 * count for each till and lane. SaidTillId stands apart and searches the standard error text.
 */
#include "tests/shared/SaleEventChecks.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <tuple>

namespace {

using Key = std::tuple<QString, int, qulonglong>;

// Leaves key untouched when it returns false: on a parse error, a missing member or one of the
// wrong JSON type.
bool KeyOf(const QByteArray &event, Key &key)
{
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(event, &error).object();
    if (error.error != QJsonParseError::NoError || !object.value("till").isString() || !object.value("lane").isDouble()
        || !object.value("seq").isDouble())
        return false;
    // seq passes through a double, which is exact for whole numbers up to 2^53.
    key = {object.value("till").toString(), object.value("lane").toInt(), qulonglong(object.value("seq").toDouble())};
    return true;
}

} // namespace

QByteArray SaidTillId(const QByteArray &stderrText)
{
    // MultilineOption lets ^ and $ match at each line, so the sentence is found anywhere in the
    // text.
    static const QRegularExpression said(QStringLiteral("^tilvara: the events of this run carry till (\\S+)$"),
                                         QRegularExpression::MultilineOption);
    return said.match(QString::fromUtf8(stderrText)).captured(1).toLatin1();
}

QList<QByteArray> WithoutRepeatedEvents(const QList<QByteArray> &events)
{
    QList<QByteArray> kept;
    QHash<QString, QByteArray> seen;
    for (const QByteArray &event : events) {
        Key key;
        if (!KeyOf(event, key)) {
            // Kept although it has no key, so that EventsNumbered reports it.
            kept << event;
            continue;
        }
        const QString name = QStringLiteral("%1/%2/%3").arg(std::get<0>(key)).arg(std::get<1>(key)).arg(std::get<2>(key));
        const auto first = seen.constFind(name);
        if (first == seen.constEnd())
            seen.insert(name, event);
        else if (*first == event)
            continue;
        kept << event;
    }
    return kept;
}

QString EventsNumbered(const QList<QByteArray> &events)
{
    QHash<QString, qulonglong> last; // by till and lane
    for (int k = 0; k < events.size(); ++k) {
        Key key;
        if (!KeyOf(events[k], key))
            return QStringLiteral("not an event with till, lane and seq: ") + QString::fromUtf8(events[k]);
        const QString run = QStringLiteral("%1/%2").arg(std::get<0>(key)).arg(std::get<1>(key));
        // An unknown till and lane gives 0, so its first event is due as 1. For seq 1, 2, 2 the
        // third event fails: 2 came where 3 was due.
        const qulonglong expected = last.value(run) + 1;
        if (std::get<2>(key) != expected)
            return QStringLiteral("till/lane %1: seq %2 where %3 was due, as event %4 of %5: %6")
                .arg(run)
                .arg(std::get<2>(key))
                .arg(expected)
                .arg(k + 1)
                .arg(events.size())
                .arg(QString::fromUtf8(events[k]));
        last.insert(run, expected);
    }
    return {};
}
