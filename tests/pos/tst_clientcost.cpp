// What clients that never read cost the machine, the kernel's share
// included: the till's own queue for each is bounded by its limits, and the
// kernel's buffers for each by the send buffer the till gives every client.
// The kernel's TCP memory is one figure for the whole machine, so this test
// runs alone (RUN_SERIAL).

#include "pos/DescriptorBudget.h"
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

// What the kernel holds for the sending side of one connection, in bytes:
// what is queued to send and what is allocated for it.
qint64 SendSideBytes(int fd)
{
    quint32 info[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &size) != 0)
        return -1;
    return qint64(info[SK_MEMINFO_WMEM_QUEUED]);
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

    // The kernel's bound for one connection's sending side: twice the send
    // buffer (its bookkeeping doubles it) and at most one more segment it
    // had already begun to fill.
    const qint64 kernelBytes = 2 * TCPOutput::SendBufferBytes + 64 * 1024;
    const qint64 tillBytes = TCPOutput::DefaultQueueLimits.hardBytes;
    // A client's own receive buffer, as the kernel grants it.
    const qint64 clientBytes = 2 * 8192;

    const qint64 memoryBefore = RssKiB(QCoreApplication::applicationPid());
    const qint64 kernelBefore = KernelTcpKiB();
    qint64 memoryMost = memoryBefore;
    qint64 kernelMost = kernelBefore;
    qint64 sendSideMost = 0;
    int sales = 0;
    // Sales until every client has been dropped at its hard limit; the
    // figures are taken after each round, while the queues are fullest just
    // before the drop.
    while (left.size() < Clients && sales < 100000) {
        for (int i = 0; i < 100; ++i, ++sales) {
            out.Send(QString::fromLatin1(StartLine));
            out.Send(QString::fromLatin1(Line("Coffee", 2, 10)));
            out.Send(QString::fromLatin1(Totals(10, 20, 10)));
        }
        memoryMost = qMax(memoryMost, RssKiB(QCoreApplication::applicationPid()));
        kernelMost = qMax(kernelMost, KernelTcpKiB());
        if (left.isEmpty()) {
            for (qintptr fd : tillSide)
                sendSideMost = qMax(sendSideMost, SendSideBytes(int(fd)));
        }
        QTest::qWait(0);
    }
    qInfo("%d sales to %d clients that never read: the till's memory %lld KiB before, at most %lld KiB; the "
          "kernel's TCP memory %lld KiB before, at most %lld KiB; one connection's sending side at most %lld bytes",
          sales, Clients, memoryBefore, memoryMost, kernelBefore, kernelMost, sendSideMost);

    QCOMPARE(left.size(), Clients);
    for (const QList<QVariant> &notice : left)
        QCOMPARE(notice[1].toString(), QStringLiteral("queue limit"));
    QVERIFY2(sendSideMost > TCPOutput::SendBufferBytes / 2,
             qPrintable(QStringLiteral("the sending sides never filled: at most %1 bytes").arg(sendSideMost)));
    QVERIFY2(sendSideMost <= kernelBytes,
             qPrintable(QStringLiteral("one sending side held %1 bytes, over its bound of %2").arg(sendSideMost).arg(kernelBytes)));
    // Other programs on the machine move the kernel's figure a little too.
    const qint64 kernelBound = Clients * (kernelBytes + clientBytes) / 1024 + 4096;
    QVERIFY2(kernelMost - kernelBefore <= kernelBound,
             qPrintable(QStringLiteral("the kernel's TCP memory grew by %1 KiB, over %2 KiB")
                            .arg(kernelMost - kernelBefore)
                            .arg(kernelBound)));
    if (MemoryComparable) {
        const qint64 memoryBound = Clients * tillBytes / 1024 * 5 / 4 + 8192;
        QVERIFY2(memoryMost - memoryBefore <= memoryBound,
                 qPrintable(QStringLiteral("the till's memory grew by %1 KiB, over %2 KiB")
                                .arg(memoryMost - memoryBefore)
                                .arg(memoryBound)));
    }
}

QTEST_GUILESS_MAIN(tst_ClientCost)
#include "tst_clientcost.moc"
