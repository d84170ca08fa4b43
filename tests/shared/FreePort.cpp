#include "tests/shared/FreePort.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>

#include <utility>

quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

namespace {

// The kernel's range of ports for connections and for servers on port 0.
std::pair<int, int> EphemeralPorts()
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    const QList<QByteArray> bounds =
        range.open(QIODevice::ReadOnly) ? range.readAll().simplified().split(' ') : QList<QByteArray>();
    return bounds.size() == 2 ? std::pair<int, int>{bounds[0].toInt(), bounds[1].toInt()}
                              : std::pair<int, int>{32768, 60999};
}

} // namespace

quint16 FreePorts(int count)
{
    const auto [low, high] = EphemeralPorts();
    const int top = low > 10000 + count ? low - count : 65536 - count;
    const int bottom = low > 10000 + count ? 10000 : high + 1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const quint16 base = quint16(bottom + QRandomGenerator::global()->bounded(top - bottom));
        bool free = true;
        for (int k = 0; k < count && free; ++k) {
            QTcpServer probe;
            free = probe.listen(QHostAddress::LocalHost, quint16(base + k));
        }
        if (free)
            return base;
    }
    return 0;
}
