#include "tests/shared/FreePort.h"

#include <QTcpServer>

quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
