/*
 * Joins host and port, bracketing hosts with colons: "::1" and 80 give "[::1]:80".
 */
#include "pos/StreamSettings.h"

QString EndpointText(const QString &strHost, quint16 Port)
{
    const QString host = strHost.contains(QLatin1Char(':')) ? QLatin1Char('[') + strHost + QLatin1Char(']') : strHost;
    return host + QLatin1Char(':') + QString::number(Port);
}
