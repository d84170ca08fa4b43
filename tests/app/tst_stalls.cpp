// The whole till while something it writes to takes nothing: standard error
// a pipe nobody reads, a paused terminal or a full disk; the log a FIFO that
// no one reads, one whose reader never reads, or a full disk; the recording a full disk. Each time a
// client still gets the stream, the control channel still answers, and
// SIGTERM still ends the till, with an ordinary end of stream. A FIFO's
// reader that comes late gets every record that waited for it.

#include "app/Startup.h"
#include "base/ExitStatus.h"
#include "tests/shared/FileLines.h"
#include "tests/shared/SmallDisk.h"
#include "tests/shared/StreamClient.h"
#include "tests/shared/StreamTexts.h"
#include "tests/shared/TillProcess.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The operator's worked example, as a script, and what it streams.
const QByteArray Script = "type 2\nitem Coffee\nitem Sandwich\nitem Apple Pie\ndelete 2\ncash 1000\n";
const QByteArray WorkedExample = StartLine + Line("Coffee", 2, 10) + Line("Sandwich", 1, 8)
    + Line("Apple Pie", 1, 90) + "(Delete) " + Line("Sandwich", 1, 8) + Totals(100, 1000, 900);

// Fills a pipe or FIFO through fd until it takes no more, leaving fd as it
// was.
void Fill(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const QByteArray chunk(4096, 'x');
    while (::write(fd, chunk.constData(), size_t(chunk.size())) > 0) {
    }
    ::fcntl(fd, F_SETFL, flags);
}

// Connects, retrying while the till starts.
std::unique_ptr<StreamClient> Connect(quint16 port)
{
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        auto client = std::make_unique<StreamClient>(port);
        if (client->socket.waitForConnected(200))
            return client;
        QTest::qWait(50);
    }
    return nullptr;
}

} // namespace

class tst_Stalls : public QObject
{
    Q_OBJECT
private slots:
    void tillGoesOnAndEnds_data();
    void tillGoesOnAndEnds();
    void lateFifoReaderGetsEveryRecord_data();
    void lateFifoReaderGetsEveryRecord();

private:
    SmallDisk disk;
};

void tst_Stalls::tillGoesOnAndEnds_data()
{
    QTest::addColumn<QString>("stall");
    QTest::newRow("standard error: a pipe nobody reads") << "stderr pipe";
    QTest::newRow("standard error: a paused terminal (Ctrl+S)") << "stderr terminal";
    QTest::newRow("standard error: a full disk") << "stderr full";
    QTest::newRow("--log: a FIFO that no one reads") << "log no reader";
    QTest::newRow("--log: a FIFO whose reader never reads") << "log fifo";
    QTest::newRow("--log: a disk that is full, then has room") << "log disk";
    QTest::newRow("--record: a disk that stays full") << "record disk";
}

void tst_Stalls::tillGoesOnAndEnds()
{
    QFETCH(QString, stall);
    const bool onDisk = stall == QLatin1String("log disk") || stall == QLatin1String("record disk");
    if (onDisk && disk.Path().isEmpty())
        QSKIP(qPrintable(disk.Problem()));

    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("sale.till"));
    {
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(Script);
    }
    TillProcess till(dir.path());
    QStringList arguments = till.FreePortArguments()
        + QStringList{QStringLiteral("--script"), script, QStringLiteral("--wait-clients"), QStringLiteral("1"),
                      QStringLiteral("--control")};
    const quint16 port = till.Port();

    // What stays open for the stall: the other end of a pipe, a terminal or
    // a FIFO, closed once the till has ended.
    std::vector<int> held;
    const auto hold = [&held](int fd) {
        held.push_back(fd);
        return fd;
    };
    const QString pidFd = QStringLiteral("/proc/%1/fd/%2").arg(QCoreApplication::applicationPid());
    QString logPath;
    if (stall == QLatin1String("stderr pipe")) {
        int ends[2];
        QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
        hold(ends[0]);
        Fill(hold(ends[1]));
        till.process.setStandardErrorFile(pidFd.arg(ends[1]));
    } else if (stall == QLatin1String("stderr terminal")) {
        int master = -1;
        int slave = -1;
        QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        hold(master);
        hold(slave);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        QCOMPARE(::tcflow(slave, TCOOFF), 0);
        till.process.setStandardErrorFile(QString::fromLocal8Bit(::ptsname(master)));
    } else if (stall == QLatin1String("stderr full")) {
        till.process.setStandardErrorFile(QStringLiteral("/dev/full"));
    } else if (stall == QLatin1String("log no reader")) {
        // Opening it for writing would wait for a reader.
        logPath = dir.filePath(QStringLiteral("log.fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(logPath).constData(), 0600), 0);
    } else if (stall == QLatin1String("log fifo")) {
        logPath = dir.filePath(QStringLiteral("log.fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(logPath).constData(), 0600), 0);
        hold(::open(QFile::encodeName(logPath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        Fill(hold(::open(QFile::encodeName(logPath).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)));
    } else {
        QFile filler(disk.Path() + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        while (filler.write(QByteArray(4096, 'f')) > 0 && filler.flush()) {
        }
    }
    QString recordPath;
    if (stall == QLatin1String("log disk"))
        logPath = disk.Path() + QStringLiteral("/log.jsonl");
    if (stall == QLatin1String("record disk")) {
        recordPath = disk.Path() + QStringLiteral("/sale.till");
        arguments << QStringLiteral("--record") << recordPath;
    }
    if (!logPath.isEmpty())
        arguments << QStringLiteral("--log") << logPath;

    till.Start(arguments);
    QVERIFY(till.process.waitForStarted(10000));
    const std::unique_ptr<StreamClient> client = Connect(port);
    QVERIFY2(client, "waited 20 s for the till to listen");
    QTRY_COMPARE_WITH_TIMEOUT(client->received, WorkedExample, 20000);
    if (stall == QLatin1String("log disk")) {
        // Room again: the next record goes in, after one saying what is lost.
        QVERIFY(QFile::remove(disk.Path() + QStringLiteral("/filler")));
        const std::unique_ptr<StreamClient> second = Connect(port);
        QVERIFY(second);
        QTRY_VERIFY_WITH_TIMEOUT(QFile(logPath).size() > 0, 20000);
    }

    // The control channel answers all the same.
    TillProcess send(dir.path());
    QVERIFY2(send.Run({QStringLiteral("--send"), QStringLiteral("clear")}, 20000), "waited 20 s for --send to be answered");
    QCOMPARE(send.ReadStandardOutput(), QByteArray("ok\n"));
    QCOMPARE(send.process.exitCode(), 0);

    QElapsedTimer ending;
    ending.start();
    QCOMPARE(::kill(pid_t(till.Pid()), SIGTERM), 0);
    QVERIFY2(till.process.waitForFinished(10000), "waited 10 s for the till to end after SIGTERM");
    qInfo("ended %lld ms after SIGTERM (the stream may take %d ms, standard error %d ms more)", ending.elapsed(),
          FinishMs, DiagnosticsDrainMs);
    QCOMPARE(till.process.exitStatus(), QProcess::NormalExit);
    // A recording that lost lines is incomplete: the till says so by its
    // status.
    QCOMPARE(till.process.exitCode(), recordPath.isEmpty() ? 0 : RecordingIncomplete);
    QTRY_COMPARE(client->socket.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(client->socket.error(), QAbstractSocket::RemoteHostClosedError);
    for (int fd : held)
        ::close(fd);

    const QStringList said = QString::fromLocal8Bit(till.ReadStandardError()).split(QLatin1Char('\n'));
    if (!recordPath.isEmpty()) {
        const QString name = QStringLiteral("tilvara: --record %1: ").arg(recordPath);
        QCOMPARE(said.filter(QStringLiteral("No space left on device")),
                 QStringList{name + QStringLiteral("cannot write: No space left on device; its lines are left out until it can")});
        const QStringList incomplete = said.filter(QStringLiteral("is incomplete"));
        QCOMPARE(incomplete.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^tilvara: --record: [1-9][0-9]* lines of the recording were lost; '%1' is incomplete$")
                                        .arg(QRegularExpression::escape(recordPath)))
                     .match(incomplete.first())
                     .hasMatch(),
                 qPrintable(incomplete.first()));
        // What is in the file is whole lines: nothing, on a disk that never
        // had room.
        bool whole = false;
        FileLines(recordPath, whole);
        QVERIFY(whole);
        QCOMPARE(QFileInfo(recordPath).size(), qint64(0));
        return;
    }
    if (stall != QLatin1String("log disk"))
        return;
    const QString name = QStringLiteral("tilvara: --log %1: ").arg(logPath);
    QCOMPARE(said.filter(QStringLiteral("No space left on device")),
             QStringList{name + QStringLiteral("cannot write: No space left on device; its lines are left out until it can")});
    QCOMPARE(said.filter(QStringLiteral("writing again")).size(), 1);
    bool whole = false;
    const QList<QByteArray> lines = FileLines(logPath, whole);
    QVERIFY(whole);
    const QJsonObject first = QJsonDocument::fromJson(lines.value(0)).object();
    QCOMPARE(first.value(QLatin1String("event")).toString(), QStringLiteral("lost"));
    // Target and client records and the sale's six writes, at least.
    QVERIFY2(first.value(QLatin1String("lines")).toInt() >= 7, lines.value(0).constData());
    QVERIFY(said.contains(name + QStringLiteral("writing again; %1 lines lost").arg(first.value(QLatin1String("lines")).toInt())));
    for (const QByteArray &line : qAsConst(lines))
        QVERIFY2(QJsonDocument::fromJson(line).isObject(), line.constData());
}

void tst_Stalls::lateFifoReaderGetsEveryRecord_data()
{
    QTest::addColumn<bool>("atTheEnd");
    // The records wait in the log's queue, and the till tries the FIFO again
    // every second.
    QTest::newRow("the reader comes while the till runs") << false;
    // The till has ended its sale and waits within the end's bound.
    QTest::newRow("the reader comes as the till ends") << true;
}

void tst_Stalls::lateFifoReaderGetsEveryRecord()
{
    QFETCH(bool, atTheEnd);
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("log.fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    TillProcess till(dir.path());
    QStringList arguments = till.FreePortArguments() + QStringList{QStringLiteral("--log"), fifo};
    QByteArray sale;
    QByteArray said;
    if (atTheEnd) {
        till.Start(arguments + QStringList{"--autopilot", "--sales", "1", "--speed", "0", "--exit"});
        QVERIFY(till.process.waitForStarted(10000));
        QTest::qWait(1000);
    } else {
        till.Start(arguments + QStringList{QStringLiteral("--control")});
        // A sale before the reader comes: its records wait for him.
        TillProcess send(dir.path());
        QVERIFY2(send.Run({"--send", "item Coffee", "--send", "cash 100"}, 20000), "waited 20 s for --send's answers");
        QCOMPARE(send.ReadStandardOutput(), QByteArray("ok\nok\n"));
        sale = StartLine + Line("Coffee", 1, 5) + Totals(5, 100, 95);
    }
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    const auto closeReader = qScopeGuard([reader] { ::close(reader); });
    QTRY_VERIFY2_WITH_TIMEOUT((said += till.ReadStandardError()).contains("has a reader now"), said.constData(), 10000);
    if (!atTheEnd)
        QVERIFY(till.Stop());
    QVERIFY2(till.Ended(10000), "waited 10 s for the till to end");
    QCOMPARE(till.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(till.process.exitCode(), 0);
    said += till.ReadStandardError();

    // The till has closed its end: all it wrote is in the FIFO.
    QByteArray records;
    char chunk[65536];
    ssize_t n = 0;
    while ((n = ::read(reader, chunk, sizeof chunk)) > 0)
        records.append(chunk, int(n));
    QVERIFY2(n == 0, qPrintable(QString::fromLocal8Bit(std::strerror(errno))));
    QVERIFY2(!said.contains("QObject::") && !said.contains("left out") && !said.contains(" lost"), said.constData());
    QVERIFY(records.endsWith('\n'));
    QByteArray written;
    for (const QByteArray &line : records.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        QVERIFY2(!record.isEmpty(), line.constData());
        QVERIFY2(record.value(QLatin1String("event")) != QLatin1String("lost"), line.constData());
        if (record.value(QLatin1String("event")) == QLatin1String("write"))
            written += record.value(QLatin1String("bytes")).toString().toUtf8();
    }
    // Every write of the sale, from its start line to its end.
    if (atTheEnd) {
        QVERIFY2(written.startsWith(StartLine), written.constData());
        QVERIFY2(written.endsWith("Transaction Finish\n") || written.endsWith(CancelLine), written.constData());
    } else {
        QCOMPARE(written, sale);
    }
}

QTEST_GUILESS_MAIN(tst_Stalls)
#include "tst_stalls.moc"
