/*
 * Writes an endpoint as text, with brackets around a host that holds a colon (::1 and 8081 give
 * [::1]:8081), and settles the prefix of the broker's topics.
 */
#include "outputs/StreamSettings.h"

#include <QSysInfo>

QString EndpointText(const QString &strHost, quint16 Port)
{
    const QString host = strHost.contains(QLatin1Char(':')) ? QLatin1Char('[') + strHost + QLatin1Char(']') : strHost;
    return host + QLatin1Char(':') + QString::number(Port);
}

QString MqttTopicPrefix(const StreamSettings &settings)
{
    if (!settings.mqtt.strTopic.isEmpty())
        return settings.mqtt.strTopic;
    return QStringLiteral("tilvara/%1/%2").arg(QSysInfo::machineHostName()).arg(settings.Port);
}
