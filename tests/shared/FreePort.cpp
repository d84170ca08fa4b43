/*
 * Finds TCP ports for tests and names what holds a port that should be free. The searches listen
 * for a moment with a throwaway server, which gives the port back when it is destroyed, so nothing
 * stays reserved for the caller. Rows of ports are drawn at random outside the kernel's ephemeral
 * range, and a reclaimable port is a row of one. When a fixed port stays busy, the inodes of its
 * listeners are looked up first and then matched against the open descriptors of the running
 * processes.
 */
#include "tests/shared/FreePort.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTest>

#include <unistd.h>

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
    // Without two bounds to read, the usual Linux defaults stand in.
    return bounds.size() == 2 ? std::pair<int, int>{bounds[0].toInt(), bounds[1].toInt()}
                              : std::pair<int, int>{32768, 60999};
}

// The socket inodes of the listeners on port, from the kernel's tables.
QList<QByteArray> ListenerInodes(quint16 port)
{
    // The tables write a port as four upper-case hex digits: 8081 is looked for as :1F91, and 80
    // as :0050.
    const QByteArray local = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    QList<QByteArray> inodes;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file{QString::fromLatin1(table)};
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the heading
        while (!file.atEnd()) {
            // Field 1 is the local address, field 3 the state and field 9 the inode, so a row
            // needs more than nine fields.
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            // st 0A: listening
            if (fields.size() > 9 && fields[1].endsWith(local) && fields[3] == "0A")
                inodes << fields[9];
        }
    }
    return inodes;
}

// "name (pid N)" for each process with one of the sockets open, or why none
// is named.
QString Holders(const QList<QByteArray> &inodes)
{
    if (inodes.isEmpty())
        return QStringLiteral("no listener (a connection of its own holds it)");
    QStringList holders;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString &pid : pids) {
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
        for (const QString &fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char target[64] = {};
            // readlink() adds no terminating zero, so the length it returns marks the end of the
            // text.
            const ssize_t length = ::readlink(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), target,
                                              sizeof target - 1);
            const QByteArray link(target, length > 0 ? int(length) : 0);
            // From socket:[4711] this leaves 4711, the form in which the tables give the inode.
            if (link.startsWith("socket:[") && link.endsWith(']') && inodes.contains(link.mid(8).chopped(1))) {
                QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
                const QString name =
                    comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll().trimmed()) : QStringLiteral("?");
                holders << QStringLiteral("%1 (pid %2)").arg(name, pid);
                break;
            }
        }
    }
    // Another user's descriptors cannot be listed without privileges, so a listener of theirs ends
    // up with no match.
    return holders.isEmpty() ? QStringLiteral("a program of another user") : holders.join(QLatin1String(", "));
}

} // namespace

QString FixedPortTaken(quint16 port)
{
    if (QTest::qWaitFor([port] { return QTcpServer().listen(QHostAddress::Any, port); }, 10000))
        return {};
    return QStringLiteral("port %1 is taken by %2").arg(port).arg(Holders(ListenerInodes(port)));
}

quint16 FreePorts(int count)
{
    const auto [low, high] = EphemeralPorts();
    // With a range starting at 32768 and a count of 3, bases run from 10000 to 32764, so the last
    // port of a row is at most 32766. Without room below, the row is taken from above the range.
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

quint16 ReclaimablePort()
{
    return FreePorts(1);
}
