// The check of a topic prefix, apart from the broker's client: the command
// line makes it, and a program that only reads the command line need not
// load the MQTT library for it.

#include "outputs/MqttOutput.h"

#include <algorithm>

QString MqttOutput::TopicPrefixFault(const QString &strPrefix)
{
    if (strPrefix.isEmpty())
        return QStringLiteral("it is empty");
    if (!strPrefix.isValidUtf16())
        return QStringLiteral("it is not UTF-8");
    for (const QChar c : strPrefix) {
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("it holds the control character U+%1")
                .arg(QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0')));
        if (c == QLatin1Char('+') || c == QLatin1Char('#'))
            return QStringLiteral("it holds the wildcard %1").arg(c);
    }
    if (strPrefix.startsWith(QLatin1Char('$')))
        return QStringLiteral("it starts with $, which marks a broker's own topics");
    if (strPrefix.endsWith(QLatin1Char('/')))
        return QStringLiteral("it ends with /");
    const qsizetype longest =
        strPrefix.toUtf8().size() + qsizetype(std::max({sizeof StreamName, sizeof EventsName, sizeof StatusName}) - 1);
    if (longest > MaxTopicBytes)
        return QStringLiteral("its topics would be %1 bytes long, past MQTT's %2").arg(longest).arg(MaxTopicBytes);
    return {};
}
