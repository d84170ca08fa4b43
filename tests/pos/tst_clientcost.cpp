// What clients that never read cost the machine, the kernel's share
// included: the till's own queue for each is bounded by its limits, and the
// kernel's buffers for each by the send buffer the till gives every client.
// The kernel's TCP memory in /proc/net/sockstat is one figure for the whole
// machine, which every other program's connections move too; what it adds up
// is read here for each of this test's own sockets, and the sum is checked.

#include "base/DescriptorBudget.h"
#include "outputs/ServerSocket.h"
#include "pos/TCPOutput.h"

#include "tests/shared/ProcessFigures.h"
#include "tests/shared/RawClient.h"
#include "tests/shared/RawSockets.h"
#include "tests/shared/StreamTexts.h"

#include <QFile>
#include <QtTest>

#include <linux/sock_diag.h>
#include <sys/socket.h>

namespace {

constexpr int Clients = 200;
constexpr qint64 PageKiB = 4;

// The kernel's memory for every TCP socket of the machine, in KiB
// (/proc/net/sockstat counts it in pages); -1 when it cannot be read.
qint64 KernelTcpKiB()
{
    QFile file(QStringLiteral("/proc/net/sockstat"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.startsWith("TCP:"))
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        const int mem = fields.indexOf("mem");
        if (mem >= 0 && mem + 1 < fields.size())
            return fields[mem + 1].toLongLong() * PageKiB;
    }
    return -1;
}

// What the kernel's TCP memory counts for one socket, in bytes: what waits
// to be sent or acknowledged, what was received and not yet read, and what
// the socket has reserved beyond both.
qint64 KernelBytes(int fd)
{
    quint32 info[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &size) != 0)
        return -1;
    return qint64(info[SK_MEMINFO_WMEM_QUEUED]) + qint64(info[SK_MEMINFO_RMEM_ALLOC])
        + qint64(qint32(info[SK_MEMINFO_FWD_ALLOC]));
}

} // namespace

class tst_ClientCost : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void clientsThatNeverReadCostABoundedAmount();
};

void tst_ClientCost::initTestCase()
{
    DescriptorBudget::RaiseLimit();
    if (KernelTcpKiB() < 0)
        QSKIP("/proc/net/sockstat has no TCP memory figure here");
}

void tst_ClientCost::clientsThatNeverReadCostABoundedAmount()
{
    TCPOutput out(nullptr, 0);
    QVERIFY(out.Listen());
    RawSockets sockets;
    // The clients' own receive buffers are kept small, so that what the
    // machine holds is mostly the till's side of each connection.
    for (int i = 0; i < Clients; ++i) {
        sockets.fds.push_back(RawConnect(out.ServerPort(), 4096));
        QVERIFY2(sockets.fds.back() >= 0, qPrintable(QStringLiteral("client %1 could not connect").arg(i)));
    }
    QTRY_COMPARE(out.ClientCount(), Clients);
    const QVector<qintptr> tillSide = out.ClientDescriptors();
    QSignalSpy left(&out, &TCPOutput::ClientDisconnected);

    // The kernel's bound for the till's side of one connection: twice the
    // send buffer (its bookkeeping doubles it), and at most one more segment
    // it had already begun to fill.
    const qint64 tillSideBound = 2 * ServerSocket::SendBufferBytes + 64 * 1024;
    // The client's side: its small receive buffer, which its kernel doubles
    // too, and what it may reserve beyond it.
    const qint64 clientSideBound = 2 * 8192 + 64 * 1024;

    const qint64 memoryBefore = RssKiB(QCoreApplication::applicationPid());
    const qint64 sockstatBefore = KernelTcpKiB();
    qint64 memoryMost = memoryBefore;
    qint64 sockstatMost = sockstatBefore;
    qint64 tillSideMost = 0;
    qint64 totalMost = 0;
    int sales = 0;
    // Sales until every client has been dropped at its hard limit; the
    // figures are taken after each round, while the queues are fullest just
    // before the drop.
    while (left.size() < Clients && sales < 100000) {
        for (int i = 0; i < 100; ++i, ++sales) {
            out.Broadcast(StartLine);
            out.Broadcast(Line("Coffee", 2, 10));
            out.Broadcast(Totals(10, 20, 10));
        }
        memoryMost = qMax(memoryMost, RssKiB(QCoreApplication::applicationPid()));
        sockstatMost = qMax(sockstatMost, KernelTcpKiB());
        if (left.isEmpty()) {
            qint64 total = 0;
            for (qintptr fd : tillSide) {
                const qint64 bytes = KernelBytes(int(fd));
                tillSideMost = qMax(tillSideMost, bytes);
                total += bytes;
            }
            for (int fd : sockets.fds)
                total += KernelBytes(fd);
            totalMost = qMax(totalMost, total);
        }
        QTest::qWait(0);
    }
    qInfo("%d sales to %d clients that never read: the till's memory %lld KiB before, at most %lld KiB; the kernel "
          "holds at most %lld KiB for these connections, at most %lld bytes for the till's side of one (the whole "
          "machine's TCP memory: %lld KiB before, at most %lld KiB)",
          sales, Clients, memoryBefore, memoryMost, totalMost / 1024, tillSideMost, sockstatBefore, sockstatMost);

    QCOMPARE(left.size(), Clients);
    for (const QList<QVariant> &notice : left)
        QCOMPARE(notice[1].toString(), QStringLiteral("queue limit"));
    QVERIFY2(tillSideMost > ServerSocket::SendBufferBytes / 2,
             qPrintable(QStringLiteral("the till's sides never filled: at most %1 bytes").arg(tillSideMost)));
    QVERIFY2(tillSideMost <= tillSideBound,
             qPrintable(QStringLiteral("the till's side of one connection held %1 bytes, over its bound of %2")
                            .arg(tillSideMost)
                            .arg(tillSideBound)));
    const qint64 totalBound = Clients * (tillSideBound + clientSideBound);
    QVERIFY2(totalMost <= totalBound,
             qPrintable(QStringLiteral("the kernel held %1 KiB for the connections, over %2 KiB")
                            .arg(totalMost / 1024)
                            .arg(totalBound / 1024)));
    if (MemoryComparable) {
        const qint64 memoryBound = Clients * ClientQueue::DefaultLimits.hardBytes / 1024 * 5 / 4 + 8192;
        QVERIFY2(memoryMost - memoryBefore <= memoryBound,
                 qPrintable(QStringLiteral("the till's memory grew by %1 KiB, over %2 KiB")
                                .arg(memoryMost - memoryBefore)
                                .arg(memoryBound)));
    }
}

QTEST_GUILESS_MAIN(tst_ClientCost)
#include "tst_clientcost.moc"
