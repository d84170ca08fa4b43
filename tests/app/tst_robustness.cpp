// The whole till as a process, started as main starts it and driven through
// the harness's standard input, while clients on port 8081 come and go,
// flood it, feed it garbage or reset their connections. Its CPU time, memory
// and descriptors are read from /proc.
//
// TILVARA_STRESS=<n> multiplies the soak and the churn (the "long" variant).

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <cerrno>

#include <memory>
#include <vector>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "app/Startup.h"
#include "base/DescriptorBudget.h"
#include "tests/shared/FreePort.h"
#include "tests/shared/ProcessFigures.h"
#include "tests/shared/RawClient.h"
#include "tests/shared/RawReader.h"
#include "tests/shared/RawSockets.h"
#include "tests/shared/StreamClient.h"
#include "tests/shared/StreamTexts.h"
#include "tests/shared/TillProcess.h"

namespace {

constexpr quint16 Port = 8081;

int Scale()
{
    const int scale = qEnvironmentVariableIntValue("TILVARA_STRESS");
    return scale > 0 ? scale : 1;
}

// The till started as main starts it, driven through the harness's
// standard input; its answers come on standard output, one a line.
class HarnessTill : public TillProcess
{
public:
    HarnessTill() : TillProcess({}, Display::Inherited)
    {
        connect(&process, &QProcess::readyReadStandardOutput, this, [this] {
            output += ReadStandardOutput();
            int end;
            while ((end = output.indexOf('\n')) >= 0) {
                const QByteArray line = output.left(end);
                output.remove(0, end + 1);
                if (line.startsWith("error "))
                    errors += line;
                else
                    answers += line;
            }
        });
    }

    // wrapper: a command that ends by exec'ing the harness given as its
    // last argument. display: an X display to run on instead of none.
    bool Start(const QStringList &wrapper = {}, const QString &display = {})
    {
        if (!display.isEmpty()) {
            SetEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            SetEnvironment(QStringLiteral("DISPLAY"), display);
        }
        SetProgram(Harness(), wrapper);
        TillProcess::Start({});
        return process.waitForStarted(10000) && Answer("ready", 30000).size() > 0;
    }

    void Do(const QByteArray &commands) { process.write(commands); }

    // Sends a command and waits for the answer that starts with prefix.
    QByteArray Ask(const QByteArray &command, const QByteArray &prefix, int timeout = 30000)
    {
        Do(command + '\n');
        return Answer(prefix, timeout);
    }

    // Returns once the till has carried out every command sent so far.
    bool Sync()
    {
        const QByteArray token = "synced" + QByteArray::number(++syncs);
        return !Ask("echo " + token, token).isEmpty();
    }

    int Clients() { return Ask("clients", "clients ").mid(8).toInt(); }

    // Closes the window and waits for the process to end; returns its exit
    // code, or -1 if it crashed or did not end.
    int Close(int timeout = 15000)
    {
        Do("close\n");
        // Waiting in the event loop, so that the clients read to the end.
        if (!QTest::qWaitFor([this] { return process.state() == QProcess::NotRunning; }, timeout))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QList<QByteArray> errors;

private:
    QByteArray Answer(const QByteArray &prefix, int timeout)
    {
        QByteArray found;
        (void)QTest::qWaitFor([&] {
            for (int i = 0; i < answers.size(); ++i) {
                if (answers[i].startsWith(prefix)) {
                    found = answers.takeAt(i);
                    return true;
                }
            }
            return process.state() == QProcess::NotRunning;
        }, timeout);
        return found;
    }

    QByteArray output;
    QList<QByteArray> answers;
    int syncs = 0;
};

// One sale rung up on the real window, and the bytes it puts on the stream.
struct Sale {
    QByteArray commands;
    QByteArray stream;
};

Sale CoffeePaid()
{
    return {"click Drinks\nclick Coffee\nclick Cash\n", StartLine + Line("Coffee", 1, 5) + Totals(5, 5, 0)};
}

// The kinds of sale the soak repeats: cash exact, a deletion and change, a
// cancellation, two categories.
Sale SoakSale(int i)
{
    switch (i % 4) {
    case 0:
        return {"click Drinks\ntype 2\nclick Coffee\nclick Cash\n",
                StartLine + Line("Coffee", 2, 10) + Totals(10, 10, 0)};
    case 1:
        return {"click Lunch\nclick Pizza\nclick Steak\nrow 0\nclick Delete\ntype 100\nclick Cash\n",
                StartLine + Line("Pizza", 1, 6) + Line("Steak", 1, 22) + "(Delete) " + Line("Pizza", 1, 6)
                    + Totals(22, 100, 78)};
    case 2:
        return {"click Drinks\ntype 3\nclick Tea\nclick Coke\nclick Cancel\n",
                StartLine + Line("Tea", 3, 15) + Line("Coke", 1, 1) + CancelLine};
    default:
        return {"click Lunch\nclick Pasta\nclick Others\nclick Apple Pie\ntype 200\nclick Cash\n",
                StartLine + Line("Pasta", 1, 15) + Line("Apple Pie", 1, 90) + Totals(105, 200, 95)};
    }
}

} // namespace

class tst_Robustness : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void flood();
    void garbage();
    void churn();
    void soak();
    void portTaken_data();
    void portTaken();
    void exitDeliversTheLastSale_data();
    void exitDeliversTheLastSale();
    void everyEndingVoidsTheOpenSaleAndDelivers_data();
    void everyEndingVoidsTheOpenSaleAndDelivers();

private:
    // Connects a reading client and waits until the till holds `held`.
    std::unique_ptr<StreamClient> Connect(HarnessTill &till, int held);
};

void tst_Robustness::initTestCase()
{
    // The test itself holds thousands of connections in the flood.
    DescriptorBudget::RaiseLimit();
}

void tst_Robustness::init()
{
    // Port 8081 must be free: only this test's own holder may take it.
    const QString taken = FixedPortTaken(Port);
    QVERIFY2(taken.isEmpty(), qPrintable(taken));
}

std::unique_ptr<StreamClient> tst_Robustness::Connect(HarnessTill &till, int held)
{
    auto client = std::make_unique<StreamClient>(Port);
    if (!QTest::qWaitFor([&] { return till.Clients() == held; }, 30000))
        return nullptr;
    return client;
}

void tst_Robustness::flood()
{
    constexpr int Flood = 1500;
    if (OpenFilesLimit(QCoreApplication::applicationPid()).split(' ').value(0).toInt() < Flood + 500)
        QSKIP("this test needs more open files than its limit allows");

    // A limit the till cannot raise, as on a desktop whose hard limit is low.
    HarnessTill till;
    QVERIFY(till.Start({"sh", "-c", "ulimit -n 1024 && exec \"$0\" \"$@\""}));
    QCOMPARE(OpenFilesLimit(till.Pid()), QByteArray("1024 1024 files"));

    auto early = Connect(till, 1);
    QVERIFY(early);

    // In batches that fit the listening socket's backlog, so that no
    // connection waits for the kernel to retry it. Every connection is then
    // either held or was closed at once.
    RawSockets sockets;
    std::vector<int> &flood = sockets.fds;
    int held = 0;
    // A connection the till closes at once may be reset before a busy
    // machine lets connect() return; it counts as closed at once then.
    int resetEarly = 0;
    while (flood.size() + resetEarly < size_t(Flood)) {
        for (int i = 0; i < 40 && flood.size() + resetEarly < size_t(Flood); ++i) {
            const int fd = RawConnect(Port);
            if (fd < 0 && errno == ECONNRESET) {
                ++resetEarly;
                continue;
            }
            QVERIFY2(fd >= 0, qPrintable(QStringLiteral("connection %1: %2")
                                             .arg(flood.size() + resetEarly + 1).arg(qt_error_string(errno))));
            flood.push_back(fd);
        }
        QVERIFY(QTest::qWaitFor([&] {
            held = till.Clients() - 1;
            return held + EndedCount(flood) == int(flood.size());
        }, 30000));
    }
    QVERIFY2(held > 0 && held < Flood, qPrintable(QString::number(held)));
    // Only connections beyond what the till holds are ever closed at once.
    QVERIFY2(held + resetEarly < Flood, qPrintable(QString::number(resetEarly)));
    const int descriptors = Descriptors(till.Pid());
    QVERIFY2(descriptors <= 1024 - 128, qPrintable(QString::number(descriptors)));

    // While the flood is held the till idles.
    const qint64 before = CpuTicks(till.Pid());
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(2000);
    const double seconds = clock.elapsed() / 1000.0;
    const double percent = 100.0 * (CpuTicks(till.Pid()) - before) / sysconf(_SC_CLK_TCK) / seconds;
    qInfo("till CPU while %d connections are held: %.1f%% of a core; %d held, %d descriptors", Flood, percent, held,
          descriptors);
    QVERIFY2(percent < 20, qPrintable(QString::number(percent)));

    // A client from before the flood still gets every line.
    const Sale sale = CoffeePaid();
    till.Do(sale.commands);
    QTRY_COMPARE_WITH_TIMEOUT(early->received, sale.stream, 20000);

    // Once the flood is gone, new clients are accepted again.
    for (size_t i = 0; i < flood.size(); ++i)
        ::close(sockets.Take(i));
    QVERIFY(QTest::qWaitFor([&] { return till.Clients() == 1; }, 30000));
    auto late = Connect(till, 2);
    QVERIFY(late);
    till.Do(sale.commands);
    QTRY_COMPARE_WITH_TIMEOUT(late->received, sale.stream, 20000);
    QTRY_COMPARE(early->received, sale.stream + sale.stream);

    QCOMPARE(till.Close(), 0);
    QCOMPARE(till.errors, {});
}

void tst_Robustness::garbage()
{
    HarnessTill till;
    QVERIFY(till.Start());
    auto quiet = Connect(till, 1);
    auto chatty = Connect(till, 2);
    QVERIFY(quiet && chatty);
    const Sale sale = CoffeePaid();

    // The chatty client sends as fast as the till lets it, for seconds;
    // what the till spends on it and holds for it is measured meanwhile.
    constexpr qint64 Chunk = 1024 * 1024;
    const QByteArray chunk(Chunk, 'g');
    const auto keepSending = [&] {
        if (chatty->socket.bytesToWrite() < Chunk)
            chatty->socket.write(chunk);
    };
    connect(&chatty->socket, &QIODevice::bytesWritten, &chatty->socket, keepSending);
    keepSending();

    // Warm up: a sale and a little garbage, so that the figures below count
    // only what the garbage costs.
    till.Do(sale.commands);
    QTRY_COMPARE(quiet->received, sale.stream);
    QTest::qWait(500);
    const qint64 base = RssKiB(till.Pid());
    const qint64 ticks = CpuTicks(till.Pid());
    QElapsedTimer clock;
    clock.start();
    qint64 largest = base;
    while (clock.elapsed() < 3000) {
        QTest::qWait(100);
        largest = qMax(largest, RssKiB(till.Pid()));
    }
    const double percent = 100.0 * (CpuTicks(till.Pid()) - ticks) / sysconf(_SC_CLK_TCK) / (clock.elapsed() / 1000.0);
    qInfo("till while a client sends as fast as it can: %.1f%% of a core, memory %lld KiB before, at most %lld KiB",
          percent, base, largest);
    QVERIFY2(percent < 5, qPrintable(QString::number(percent)));
    if (MemoryComparable)
        QVERIFY2(largest - base < 4 * 1024, qPrintable(QString::number(largest - base)));

    QCOMPARE(chatty->socket.state(), QAbstractSocket::ConnectedState);
    till.Do(sale.commands);
    QTRY_COMPARE(quiet->received, sale.stream + sale.stream);
    QTRY_COMPARE(chatty->received, sale.stream + sale.stream);
    chatty->socket.disconnect(&chatty->socket);

    QCOMPARE(till.Close(), 0);
    QCOMPARE(till.errors, {});
}

void tst_Robustness::churn()
{
    const int cycles = 5000 * Scale();
    HarnessTill till;
    QVERIFY(till.Start());
    auto keeper = Connect(till, 1);
    QVERIFY(keeper);

    // Connects and closes in small batches, half of them with a reset. An
    // end of stream from a client only says that it sends no more, so the
    // till finds out about a closed one when it next writes: a sale.
    const Sale sale = CoffeePaid();
    QByteArray expected;
    const auto churn = [&](int count) {
        for (int done = 0; done < count;) {
            RawSockets batch;
            for (int i = 0; i < 25 && done < count; ++i, ++done) {
                batch.fds.push_back(RawConnect(Port));
                if (batch.fds.back() < 0)
                    return false;
            }
            for (size_t i = 0; i < batch.fds.size(); ++i)
                i % 2 ? Reset(batch.Take(i)) : void(::close(batch.Take(i)));
            QTest::qWait(0);
        }
        // The sale finds the closed ones only among those the till has
        // taken; one still in the kernel's queue would be taken after it.
        if (!QTest::qWaitFor([] { return AcceptBacklog(Port) == 0; }, 30000)) {
            qWarning("waited 30 s for the till to take every connection; %d still wait", AcceptBacklog(Port));
            return false;
        }
        till.Do(sale.commands);
        expected += sale.stream;
        return QTest::qWaitFor([&] { return till.Clients() == 1; }, 30000);
    };

    // Until a sale, every client closed with an end of stream is still the
    // till's, so the till's memory follows the most it held at once: a sale
    // every Round cycles keeps that the same at any scale, and what grows
    // across the rounds is what the cycles leave behind.
    constexpr int Round = 2500;
    QVERIFY(churn(500)); // warm-up
    const int descriptors = Descriptors(till.Pid());
    const qint64 memory = RssKiB(till.Pid());
    for (int done = 0; done < cycles; done += Round)
        QVERIFY(churn(qMin(Round, cycles - done)));
    const int descriptorsAfter = Descriptors(till.Pid());
    const qint64 memoryAfter = RssKiB(till.Pid());
    qInfo("after %d connect-and-close cycles: descriptors %d -> %d, memory %lld -> %lld KiB", cycles, descriptors,
          descriptorsAfter, memory, memoryAfter);
    QCOMPARE(descriptorsAfter, descriptors);
    if (MemoryComparable)
        QVERIFY2(memoryAfter - memory < 2048, qPrintable(QString::number(memoryAfter - memory)));

    QTRY_COMPARE(keeper->received, expected);
    QCOMPARE(till.Close(), 0);
    QCOMPARE(till.errors, {});
}

void tst_Robustness::soak()
{
    constexpr int ClientCount = 50;
    const int sales = 2000 * Scale();
    HarnessTill till;
    QVERIFY(till.Start());
    std::vector<std::unique_ptr<StreamClient>> clients;
    for (int i = 0; i < ClientCount; ++i)
        clients.push_back(std::make_unique<StreamClient>(Port));
    QVERIFY(QTest::qWaitFor([&] { return till.Clients() == ClientCount; }, 30000));

    QByteArray expected;
    const auto ring = [&](int from, int to) {
        QByteArray commands;
        for (int i = from; i < to; ++i) {
            const Sale sale = SoakSale(i);
            commands += sale.commands;
            expected += sale.stream;
            // In batches, so that the clients read while the till works.
            if ((i + 1) % 100 == 0 || i + 1 == to) {
                till.Do(commands);
                commands.clear();
                if (!till.Sync())
                    return false;
            }
        }
        return true;
    };

    const int warmUp = sales / 10;
    QVERIFY(ring(0, warmUp));
    const qint64 memory = RssKiB(till.Pid());
    QVERIFY(ring(warmUp, sales));
    for (const auto &client : clients)
        QTRY_COMPARE_WITH_TIMEOUT(client->received.size(), expected.size(), 30000);
    const qint64 memoryAfter = RssKiB(till.Pid());
    qInfo("%d sales to %d clients, %d bytes each: memory %lld -> %lld KiB", sales, ClientCount, int(expected.size()),
          memory, memoryAfter);
    for (const auto &client : clients)
        QVERIFY(client->received == expected);
    if (MemoryComparable)
        QVERIFY2(memoryAfter - memory < 4096, qPrintable(QString::number(memoryAfter - memory)));

    QCOMPARE(till.Close(), 0);
    QCOMPARE(till.errors, {});
}

void tst_Robustness::portTaken_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("stderrClosed");
    QTest::newRow("free") << QString() << false;
    QTest::newRow("0.0.0.0") << "0.0.0.0" << false;
    QTest::newRow("127.0.0.1") << "127.0.0.1" << false;
    QTest::newRow("[::]") << "::" << false;
    QTest::newRow("[::1]") << "::1" << false;
    // Standard error a pipe that nobody reads: the line is lost, the till
    // goes on.
    QTest::newRow("127.0.0.1, standard error closed") << "127.0.0.1" << true;
}

void tst_Robustness::portTaken()
{
    QFETCH(QString, address);
    QFETCH(bool, stderrClosed);

    QTcpServer holder;
    if (!address.isEmpty() && !holder.listen(QHostAddress(address), Port)) {
        if (QHostAddress(address).protocol() == QAbstractSocket::IPv6Protocol)
            QSKIP("no IPv6 on this machine");
        QFAIL(qPrintable(holder.errorString()));
    }

    HarnessTill till;
    // The pipe's reader is gone long before the till starts up; the shell
    // passes on the till's own exit status.
    QVERIFY(till.Start(stderrClosed ? QStringList{"bash", "-c",
                                                  "set -o pipefail; exec 3>&1; "
                                                  "{ \"$0\" \"$@\" 2>&1 1>&3 3>&-; } | true"}
                                    : QStringList{}));
    // The till works without clients.
    till.Do(CoffeePaid().commands);
    QCOMPARE(till.Ask("message", "message "), QByteArray("message Total: $5 Paid: $5 Balance: $0"));
    QCOMPARE(till.Close(), 0);
    QCOMPARE(till.errors, {});
    if (stderrClosed)
        return;

    QList<QByteArray> naming;
    for (const QByteArray &line : till.ReadStandardError().split('\n'))
        if (line.contains("8081"))
            naming += line;
    if (address.isEmpty()) {
        QCOMPARE(naming, {});
    } else {
        QCOMPARE(naming.size(), 1);
        QVERIFY2(naming[0].startsWith("tilvara: cannot listen on TCP port 8081: ") && naming[0].size() > 41,
                 naming[0].constData());
    }
}

void tst_Robustness::exitDeliversTheLastSale_data()
{
    QTest::addColumn<int>("silent");
    QTest::addColumn<int>("resetting");
    QTest::addColumn<bool>("chatty");

    QTest::newRow("every client reads") << 0 << 0 << false;
    QTest::newRow("a client reads nothing") << 1 << 0 << false;
    QTest::newRow("clients reset while the till closes") << 0 << 5 << false;
    QTest::newRow("a client sends while the till closes") << 0 << 0 << true;
}

void tst_Robustness::exitDeliversTheLastSale()
{
    QFETCH(int, silent);
    QFETCH(int, resetting);
    QFETCH(bool, chatty);
    constexpr int Readers = 20;

    HarnessTill till;
    QVERIFY(till.Start());
    std::vector<std::unique_ptr<StreamClient>> readers;
    for (int i = 0; i < Readers; ++i)
        readers.push_back(std::make_unique<StreamClient>(Port));
    RawSockets sockets;
    std::vector<int> &raw = sockets.fds;
    // A client that reads nothing and never closes: it must not hold up the
    // exit.
    for (int i = 0; i < silent; ++i)
        raw.push_back(RawConnect(Port, 4096));
    for (int i = 0; i < resetting; ++i)
        raw.push_back(RawConnect(Port));
    for (int fd : raw)
        QVERIFY(fd >= 0);
    const int all = Readers + silent + resetting;
    QVERIFY(QTest::qWaitFor([&] { return till.Clients() == all; }, 30000));

    // A few sales first, which the silent client leaves unread.
    QByteArray expected;
    for (int i = 0; i < 20; ++i) {
        const Sale sale = SoakSale(i);
        till.Do(sale.commands);
        expected += sale.stream;
    }
    QVERIFY(till.Sync());
    if (chatty) {
        connect(&readers[0]->socket, &QIODevice::bytesWritten, &readers[0]->socket, [socket = &readers[0]->socket] {
            if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 65536)
                socket->write(QByteArray(65536, 'g'));
        });
        readers[0]->socket.write(QByteArray(65536, 'g'));
    }

    // The last sale is paid, and the window closed at once.
    const Sale sale = CoffeePaid();
    expected += sale.stream;
    till.Do(sale.commands + "close\n");
    for (int i = 0; i < resetting; ++i)
        Reset(sockets.Take(size_t(silent + i)));

    QVERIFY(QTest::qWaitFor([&] { return till.process.state() == QProcess::NotRunning; }, 15000));
    QCOMPARE(till.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(till.process.exitCode(), 0);
    for (const auto &reader : readers) {
        QTRY_COMPARE(reader->socket.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(reader->received.size(), expected.size());
        QVERIFY(reader->received == expected);
    }
    QCOMPARE(till.errors, {});
}

namespace {

enum class Ending { Window, WindowWithHelpOpen, Signal, DisplayLost };

// A private virtual display that a test may pull away from the till.
class VirtualDisplay
{
public:
    bool Start()
    {
        // Xvfb writes the number of the free display it took.
        xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"});
        if (!xvfb.waitForStarted(10000))
            return false;
        QByteArray number;
        const bool said = QTest::qWaitFor([&] {
            number += xvfb.readAllStandardOutput();
            return number.endsWith('\n') || xvfb.state() == QProcess::NotRunning;
        }, 10000);
        name = ":" + QString::fromLatin1(number.trimmed());
        return said && number.endsWith('\n');
    }
    void Kill()
    {
        xvfb.kill();
        xvfb.waitForFinished(5000);
    }
    ~VirtualDisplay()
    {
        if (xvfb.state() != QProcess::NotRunning)
            Kill();
    }
    QProcess xvfb;
    QString name;
};

} // namespace

Q_DECLARE_METATYPE(Ending)

void tst_Robustness::everyEndingVoidsTheOpenSaleAndDelivers_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("main window closed") << Ending::Window << 0 << 0;
    QTest::newRow("main window closed, help window left open") << Ending::WindowWithHelpOpen << 0 << 0;
    QTest::newRow("SIGTERM") << Ending::Signal << int(SIGTERM) << 0;
    QTest::newRow("SIGINT") << Ending::Signal << int(SIGINT) << 0;
    QTest::newRow("SIGHUP") << Ending::Signal << int(SIGHUP) << 0;
    // Qt exits from inside its event loop when the display goes; the end of
    // the stream still runs, from an exit handler.
    QTest::newRow("X server killed") << Ending::DisplayLost << 0 << 1;
}

void tst_Robustness::everyEndingVoidsTheOpenSaleAndDelivers()
{
    QFETCH(Ending, ending);
    QFETCH(int, signal);
    QFETCH(int, exitCode);

    VirtualDisplay display;
    if (ending == Ending::DisplayLost && !display.Start())
        QSKIP("this test needs Xvfb");
    HarnessTill till;
    QVERIFY(till.Start({}, display.name));

    // Readers, one that has nothing to send and says so at once, and one that
    // never reads through a small window.
    RawSockets sockets;
    for (int i = 0; i < 5; ++i) {
        sockets.fds.push_back(RawConnect(Port, i == 4 ? 4096 : 0));
        QVERIFY(sockets.fds.back() >= 0);
    }
    ::shutdown(sockets.fds[3], SHUT_WR);
    std::vector<RawReader> readers(sockets.fds.begin(), sockets.fds.end() - 1);
    RawReader silent(sockets.fds[4]);
    QVERIFY(QTest::qWaitFor([&] { return till.Clients() == 5; }, 30000));

    QByteArray expected;
    for (int i = 0; i < 20; ++i) {
        const Sale sale = SoakSale(i);
        till.Do(sale.commands);
        expected += sale.stream;
    }
    // A sale left open: whatever ends the till voids it on the stream.
    till.Do("click Drinks\nclick Coffee\n");
    expected += StartLine + Line("Coffee", 1, 5) + CancelLine;
    QVERIFY(till.Sync());
    QCOMPARE(till.Clients(), 5);

    switch (ending) {
    case Ending::WindowWithHelpOpen:
        till.Do("help\n");
        QVERIFY(QTest::qWaitFor([&] { return till.Ask("windows", "windows ") == "windows 2"; }, 30000));
        Q_FALLTHROUGH();
    case Ending::Window:
        till.Do("close\n");
        break;
    case Ending::Signal:
        QCOMPARE(::kill(pid_t(till.Pid()), signal), 0);
        break;
    case Ending::DisplayLost:
        display.Kill();
        break;
    }

    const auto pumpAll = [&] {
        bool ended = true;
        for (RawReader &reader : readers)
            ended = reader.Pump() && ended;
        return silent.Pump() && ended;
    };
    QVERIFY(QTest::qWaitFor([&] { return pumpAll(), till.process.state() == QProcess::NotRunning; }, 15000));
    QCOMPARE(till.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(till.process.exitCode(), exitCode);
    QVERIFY(QTest::qWaitFor(pumpAll, 10000));
    for (const RawReader &reader : readers) {
        QCOMPARE(reader.received.size(), expected.size());
        QVERIFY(reader.received == expected);
        QVERIFY(reader.end == StreamEnd::Clean);
    }
    // Whatever the silent client finds, it can tell whether it is all.
    if (silent.end == StreamEnd::Clean)
        QVERIFY(silent.received == expected);
    else
        QVERIFY(expected.startsWith(silent.received));
    QCOMPARE(till.errors, {});
}

QTEST_GUILESS_MAIN(tst_Robustness)
#include "tst_robustness.moc"
