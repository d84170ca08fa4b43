// The writer behind standard error and the log: a descriptor that takes
// nothing never holds up the caller, a line is written or left out whole,
// and what was lost is counted and said once, in the output too.

#include "base/LineWriter.h"
#include "base/PrivateFile.h"
#include "tests/shared/FileLines.h"
#include "tests/shared/SmallDisk.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <functional>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// What a writer says, gathered from its thread.
struct Notices {
    std::mutex mutex;
    QStringList lines;

    LineWriter::Sayings Sayings()
    {
        LineWriter::Sayings sayings;
        sayings.notice = [this](const QString &strNotice) {
            std::lock_guard<std::mutex> lock(mutex);
            lines << strNotice;
        };
        sayings.lostLine = [](qint64 Lost) { return "lost " + QByteArray::number(Lost) + "\n"; };
        return sayings;
    }
    QStringList Lines()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};

// A descriptor that takes nothing until Resume: the writer gets writeFd, the
// test reads readFd.
struct Stall {
    int writeFd = -1;
    int readFd = -1;
    std::function<void()> resume = [] {};
    QString problem;
};

Stall PipeNobodyReads(const QTemporaryDir &)
{
    Stall stall;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        stall.problem = QStringLiteral("pipe2 failed");
    stall.readFd = ends[0];
    stall.writeFd = ends[1];
    return stall;
}

Stall PausedTerminal(const QTemporaryDir &)
{
    Stall stall;
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        stall.problem = QStringLiteral("openpty failed");
        return stall;
    }
    termios raw = {};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    // What Ctrl+S does: the terminal takes no more output until Ctrl+Q.
    ::tcflow(slave, TCOOFF);
    stall.readFd = master;
    stall.writeFd = slave;
    stall.resume = [slave] { ::tcflow(slave, TCOON); };
    return stall;
}

Stall FifoNotRead(const QTemporaryDir &dir)
{
    Stall stall;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("fifo")));
    if (::mkfifo(path.constData(), 0600) != 0)
        stall.problem = QStringLiteral("mkfifo failed");
    stall.readFd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const PrivateFile file = PrivateFile::Open(QFile::decodeName(path), PrivateFile::Mode::Append);
    stall.writeFd = file.fd;
    stall.problem += file.strProblem;
    return stall;
}

// Reads until the text has size bytes, for at most 20 s.
QByteArray ReadUntil(int fd, qint64 size)
{
    QByteArray got;
    QDeadlineTimer deadline(20000);
    char chunk[65536];
    while (got.size() < size && !deadline.hasExpired()) {
        pollfd in{fd, POLLIN, 0};
        if (::poll(&in, 1, 100) <= 0)
            continue;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0)
            got.append(chunk, int(n));
    }
    return got;
}

QByteArray NumberedLine(int n, int padding = 0)
{
    return "line " + QByteArray::number(n) + ' ' + QByteArray(padding, 'x') + '\n';
}

} // namespace

class tst_LineWriter : public QObject
{
    Q_OBJECT
private slots:
    void stalledDescriptorHoldsOnlyTheWriter_data();
    void stalledDescriptorHoldsOnlyTheWriter();
    void fullDiskLeavesWholeLines();
    void failureSaidOncePerEpisode();
    void endIsBounded();

private:
    SmallDisk disk;
};

void tst_LineWriter::stalledDescriptorHoldsOnlyTheWriter_data()
{
    QTest::addColumn<void *>("make");
    QTest::newRow("pipe nobody reads") << reinterpret_cast<void *>(&PipeNobodyReads);
    QTest::newRow("paused terminal") << reinterpret_cast<void *>(&PausedTerminal);
    QTest::newRow("FIFO whose reader never reads") << reinterpret_cast<void *>(&FifoNotRead);
}

// Far more than the queue holds is written at once; the lines that found no
// room are counted, and once the descriptor takes lines again everything
// that was queued arrives in order, then one line saying how many were lost,
// then the next line.
void tst_LineWriter::stalledDescriptorHoldsOnlyTheWriter()
{
    QFETCH(void *, make);
    QTemporaryDir dir;
    const Stall stall = reinterpret_cast<Stall (*)(const QTemporaryDir &)>(make)(dir);
    QVERIFY2(stall.problem.isEmpty() && stall.readFd >= 0 && stall.writeFd >= 0, qPrintable(stall.problem));
    Notices notices;
    QByteArray accepted;
    qint64 dropped = 0;
    {
        LineWriter writer(stall.writeFd, true, QStringLiteral("out"), notices.Sayings());
        const int count = int(2 * LineWriter::MaxQueued / NumberedLine(0).size());
        for (int n = 0; n < count; ++n) {
            const QByteArray line = NumberedLine(n);
            if (writer.Write(line))
                accepted += line;
            else
                ++dropped;
        }
        QVERIFY(dropped > 0);
        QCOMPARE(writer.LinesLost(), dropped);
        QCOMPARE(notices.Lines(), QStringList{QStringLiteral("out: does not take its lines in time; they are left out until it does")});

        stall.resume();
        QByteArray received = ReadUntil(stall.readFd, accepted.size());
        QVERIFY2(received.size() == accepted.size(),
                 qPrintable(QStringLiteral("waited for %1 bytes, got %2").arg(accepted.size()).arg(received.size())));
        QVERIFY(received == accepted);
        QVERIFY(writer.WaitWritten(QDeadlineTimer(20000)));
        QVERIFY(writer.Write("after\n"));
        const QByteArray tail = "lost " + QByteArray::number(dropped) + "\nafter\n";
        QCOMPARE(ReadUntil(stall.readFd, tail.size()), tail);
        QCOMPARE(notices.Lines().size(), 2);
        QCOMPARE(notices.Lines()[1], QStringLiteral("out: writing again; %1 lines lost").arg(dropped));
        QCOMPARE(writer.LinesLost(), dropped);
    }
    ::close(stall.readFd);
}

// The disk fills in the middle of a line: the line is cut off the file
// again, every line of the file stays whole, and once there is room the
// file says how many lines it lacks, where they are missing.
void tst_LineWriter::fullDiskLeavesWholeLines()
{
    if (disk.Path().isEmpty())
        QSKIP(qPrintable(disk.Problem()));
    const QString filler = disk.Path() + QStringLiteral("/filler");
    {
        QFile file(filler);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(QByteArray(16 * 1024, 'f')), qint64(16 * 1024));
    }
    const QString path = disk.Path() + QStringLiteral("/log.jsonl");
    const PrivateFile file = PrivateFile::Open(path, PrivateFile::Mode::Append);
    QVERIFY2(file.fd >= 0, qPrintable(file.strProblem));
    Notices notices;
    LineWriter::Sayings sayings = notices.Sayings();
    sayings.lostLine = [](qint64 Lost) { return "{\"event\":\"lost\",\"lines\":" + QByteArray::number(Lost) + "}\n"; };
    LineWriter writer(file.fd, true, QStringLiteral("--log"), sayings);
    // Longer than a page, so that the line that meets the full disk is
    // always cut within it.
    const auto record = [](int n) {
        return "{\"n\":" + QByteArray::number(n) + ",\"pad\":\"" + QByteArray(5000, 'x') + "\"}\n";
    };
    constexpr int Before = 40;
    for (int n = 0; n < Before; ++n)
        QVERIFY(writer.Write(record(n)));
    QVERIFY(writer.WaitWritten(QDeadlineTimer(20000)));
    const qint64 lost = writer.LinesLost();
    QVERIFY2(lost > 0 && lost < Before, qPrintable(QString::number(lost)));
    QCOMPARE(notices.Lines(), QStringList{QStringLiteral("--log: cannot write: No space left on device; its lines are "
                                                         "left out until it can")});

    QVERIFY(QFile::remove(filler));
    QVERIFY(writer.Write(record(Before)));
    QVERIFY(writer.WaitWritten(QDeadlineTimer(20000)));
    QCOMPARE(writer.LinesLost(), lost);
    QCOMPARE(notices.Lines().size(), 2);
    QCOMPARE(notices.Lines()[1], QStringLiteral("--log: writing again; %1 lines lost").arg(lost));

    bool whole = false;
    const QList<QByteArray> lines = FileLines(path, whole);
    QVERIFY(whole);
    QCOMPARE(lines.size(), Before - int(lost) + 2);
    QList<int> numbers;
    for (const QByteArray &line : qAsConst(lines)) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        QVERIFY2(!object.isEmpty(), line.left(80).constData());
        numbers << (object.contains(QLatin1String("n")) ? object.value(QLatin1String("n")).toInt() : -1);
        if (numbers.last() < 0)
            QCOMPARE(object.value(QLatin1String("lines")).toInt(), int(lost));
    }
    // The first lines, then the lost record in place of the rest, then the
    // line written after.
    QList<int> expected;
    for (int n = 0; n < Before - lost; ++n)
        expected << n;
    expected << -1 << Before;
    QCOMPARE(numbers, expected);
}

// A descriptor that fails every write gives one notice with the real reason
// for the whole episode, not one a line; every line is counted.
void tst_LineWriter::failureSaidOncePerEpisode()
{
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    QVERIFY(full >= 0);
    Notices notices;
    LineWriter writer(full, true, QStringLiteral("err"), notices.Sayings());
    for (int n = 0; n < 100; ++n)
        QVERIFY(writer.Write(NumberedLine(n)));
    QVERIFY(writer.WaitWritten(QDeadlineTimer(20000)));
    QCOMPARE(writer.LinesLost(), qint64(100));
    QCOMPARE(notices.Lines(), QStringList{QStringLiteral("err: cannot write: No space left on device; its lines are "
                                                         "left out until it can")});
}

// At the end a descriptor that takes nothing gets a bounded time; what it
// did not take is counted, and nothing is written after.
void tst_LineWriter::endIsBounded()
{
    QTemporaryDir dir;
    const Stall stall = PausedTerminal(dir);
    QVERIFY2(stall.problem.isEmpty(), qPrintable(stall.problem));
    Notices notices;
    LineWriter writer(stall.writeFd, true, QStringLiteral("out"), notices.Sayings());
    for (int n = 0; n < 10; ++n)
        QVERIFY(writer.Write(NumberedLine(n)));
    writer.Finish(QDeadlineTimer(200));
    QCOMPARE(writer.LinesLost(), qint64(10));
    QVERIFY(!writer.Write(NumberedLine(10)));
    QCOMPARE(writer.LinesLost(), qint64(11));
    QCOMPARE(notices.Lines(), QStringList{QStringLiteral("out: 10 lines left out at the end: it did not take them in time")});
    stall.resume();
    ::close(stall.readFd);
}

QTEST_GUILESS_MAIN(tst_LineWriter)
#include "tst_linewriter.moc"
