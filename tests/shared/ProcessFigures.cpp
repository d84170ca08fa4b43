/*
 * Parses the text files and descriptor links under /proc into single figures for a process or a
 * port. Small helpers read a file whole and pick a number by its key. The port functions share one
 * scan of the kernel's socket tables: one adds up the queues of a port's listeners, the other
 * matches socket inodes with the process's descriptors. Nothing is kept between calls, so a change
 * over time is the difference of two readings.
 */
#include "tests/shared/ProcessFigures.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <algorithm>

namespace {

QByteArray ProcFile(qint64 pid, const QString &name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The number after key in a "key: value" file such as status.
qint64 Field(const QByteArray &text, const char *key)
{
    // From "VmRSS:   5120 kB" with the key VmRSS: this takes 5120; the unit is dropped.
    for (const QByteArray &line : text.split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

qint64 CpuTicks(qint64 pid)
{
    // The command name may itself hold spaces and brackets, so splitting the whole text could
    // shift the fields. After the cut, field n sits at index n - 3, which puts utime at 11 and
    // stime at 12.
    const QByteArray stat = ProcFile(pid, QStringLiteral("stat"));
    // The fields after the command name, which ends at the last ')': state is
    // field 3, utime field 14, stime field 15.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

qint64 WakeUps(qint64 pid)
{
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    if (!tasks.exists())
        return -1;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray status = ProcFile(pid, QStringLiteral("task/%1/status").arg(task));
        // A thread that ends between the listing and this read gives -1 for both counts, which
        // must not lower the total.
        total += qMax<qint64>(0, Field(status, "voluntary_ctxt_switches:"))
            + qMax<qint64>(0, Field(status, "nonvoluntary_ctxt_switches:"));
    }
    return total;
}

qint64 RssKiB(qint64 pid)
{
    return Field(ProcFile(pid, QStringLiteral("status")), "VmRSS:");
}

qint64 PeakRssKiB(qint64 pid)
{
    return Field(ProcFile(pid, QStringLiteral("status")), "VmHWM:");
}

int Descriptors(qint64 pid)
{
    // Links to sockets and pipes lead to no real path, and QDir lists such entries only with the
    // System flag.
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    return fds.exists() ? fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size() : -1;
}

QByteArray OpenFilesLimit(qint64 pid)
{
    for (const QByteArray &line : ProcFile(pid, QStringLiteral("limits")).split('\n'))
        if (line.startsWith("Max open files"))
            return line.mid(14).simplified();
    return {};
}

bool WebEngineLoaded(qint64 pid)
{
    // The maps file names the path of each mapped library, so a search for part of the name is
    // enough; a process that is gone gives false.
    return ProcFile(pid, QStringLiteral("maps")).contains("libQt5WebKit");
}

namespace {

// The fields of each listening socket of this network namespace, IPv4 and
// IPv6: sl local_address rem_address st tx_queue:rx_queue tr tm->when
// retrnsmt uid timeout inode ...
QList<QList<QByteArray>> ListeningSockets()
{
    QList<QList<QByteArray>> sockets;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file{QString::fromLatin1(table)};
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 9 && fields[3] == "0A")
                sockets.append(fields);
        }
    }
    return sockets;
}

} // namespace

int AcceptBacklog(quint16 port)
{
    // Stays -1 until a listener matches, so an empty queue (0) differs from no listener. With 2
    // waiting on IPv4 and 1 on IPv6, it goes from -1 to 2 and then to 3.
    int backlog = -1;
    const QByteArray local = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    // For a listening socket rx_queue is its accept queue.
    for (const QList<QByteArray> &fields : ListeningSockets())
        if (fields[1].endsWith(local))
            backlog = std::max(backlog, 0) + fields[4].mid(fields[4].indexOf(':') + 1).toInt(nullptr, 16);
    return backlog;
}

QSet<quint16> ListeningPorts(qint64 pid)
{
    QSet<QByteArray> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
        // Qt makes the link's text a path: .../fd/socket:[INODE].
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        // The text searched for is nine characters long, so .../fd/socket:[777] leaves 777 once
        // the closing bracket is cut.
        const int at = target.lastIndexOf(QLatin1String("/socket:["));
        if (at >= 0 && target.endsWith(QLatin1Char(']')))
            inodes.insert(target.mid(at + 9).chopped(1).toLatin1());
    }
    QSet<quint16> ports;
    // A local address of 0100007F:1F91 gives port 8081, and the set merges a port listened on over
    // both IPv4 and IPv6.
    for (const QList<QByteArray> &fields : ListeningSockets())
        if (inodes.contains(fields[9]))
            ports.insert(quint16(fields[1].split(':').last().toUInt(nullptr, 16)));
    return ports;
}
