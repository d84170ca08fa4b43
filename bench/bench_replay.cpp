// Replay: 1,000 autopilot sales done through the real window at speed 0, as
// --script and --autopilot do them, until each of 100 loopback clients has
// read the whole stream; against the same stream writes handed straight to
// the till's server with no window at all. Also the item lines a second and
// the growth of resident memory from the first tenth of the sales to the
// end, which must stay flat.

#include "drive/Autopilot.h"
#include "app/MainWindow.h"
#include "drive/ScriptRunner.h"
#include "drive/TillScript.h"
#include "bench/BenchMain.h"
#include "pos/TCPOutput.h"
#include "resources/Appearance.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSales = 1000;
constexpr int kClients = 100;
constexpr int kChunks = 10;
constexpr quint64 kSeed = 12;
constexpr quint16 kTillPort = 8081;

// The sales, compiled once: each chunk is a tenth of them.
std::vector<QVector<TillStep>> g_chunks;
// The stream the sales give, as the writes the till makes.
std::vector<QString> g_writes;
qint64 g_bytes = 0;
qint64 g_itemLines = 0;

qint64 RssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A file of /proc has no size, so it is read whole, not line by line.
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Loopback clients in a child process of their own, so that reading costs
// the till nothing: they count what they read, keep nothing, and say on a
// pipe once every one of them has read the whole stream.
class Readers
{
public:
    Readers() = default;
    Readers(const Readers &) = delete;
    Readers &operator=(const Readers &) = delete;
    ~Readers()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (done >= 0)
            ::close(done);
    }

    bool Start(quint16 port, int n, qint64 bytes)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) < 0)
            return false;
        pid = ::fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            ::close(fds[0]);
            Child(port, n, bytes, fds[1]);
        }
        ::close(fds[1]);
        done = fds[0];
        ::fcntl(done, F_SETFL, O_NONBLOCK);
        return true;
    }

    // Whether the clients have read the whole stream once more.
    bool Done()
    {
        char c;
        return ::read(done, &c, 1) == 1;
    }

private:
    [[noreturn]] static void Child(quint16 port, int n, qint64 bytes, int report)
    {
        std::vector<int> sockets;
        const int epfd = ::epoll_create1(0);
        for (int i = 0; i < n; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0)
                ::_exit(1);
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u32 = uint32_t(i);
            ::epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);
            sockets.push_back(fd);
        }
        std::vector<qint64> got(size_t(n), 0);
        int complete = 0;
        char buffer[65536];
        for (;;) {
            epoll_event events[256];
            const int ready = ::epoll_wait(epfd, events, 256, -1);
            for (int e = 0; e < ready; ++e) {
                const uint32_t i = events[e].data.u32;
                const ssize_t r = ::recv(sockets[i], buffer, sizeof buffer, 0);
                if (r <= 0)
                    ::_exit(0);
                const bool before = got[i] >= bytes;
                got[i] += r;
                if (!before && got[i] >= bytes && ++complete == n) {
                    // Every client has it all: the next run starts from zero.
                    for (qint64 &g : got)
                        g -= bytes;
                    complete = 0;
                    for (qint64 g : got)
                        complete += g >= bytes;
                    if (::write(report, "d", 1) != 1)
                        ::_exit(1);
                }
            }
        }
    }

    pid_t pid = -1;
    int done = -1;
};

bool RunUntil(const std::function<bool()> &done, int msecs = 120000)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > msecs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The window with its clients connected and accepted.
struct Window
{
    MainWindow window;
    Readers readers;
    ScriptRunner *runner = nullptr;

    bool Setup(int clients)
    {
        window.show();
        runner = new ScriptRunner(window.Handle(), 0);
        return readers.Start(kTillPort, clients, g_bytes)
            && RunUntil([this, clients] { return window.findChild<TCPOutput *>()->ClientCount() == clients; }, 10000);
    }

    // Does every chunk; returns the memory after the first and after the last.
    bool Replay(qint64 &afterFirst, qint64 &atEnd)
    {
        int done = 0;
        for (const QVector<TillStep> &chunk : g_chunks) {
            runner->Queue(chunk, [&done, &afterFirst] {
                if (++done == 1)
                    afterFirst = RssKiB();
            });
        }
        bool received = false;
        const bool ok = RunUntil([&] { return done == kChunks && (received = received || readers.Done()); });
        atEnd = RssKiB();
        return ok;
    }
};

void Prepare()
{
    Autopilot pilot(kSeed, 60);
    TillSketch sketch;
    for (int sale = 0; sale < kSales; ++sale) {
        if (sale % (kSales / kChunks) == 0)
            g_chunks.emplace_back();
        for (QString action : pilot.NextSale()) {
            // A refused action does nothing: nothing of it to replay.
            if (!TakeRefusalMark(action) && !action.startsWith(QLatin1String("wait")))
                CompileAction(action, sketch, g_chunks.back());
        }
    }
}

// One replay with one client that keeps the stream, cut into the writes the
// till made: every line is one write but a totals block, which is one.
bool Capture()
{
    MainWindow window;
    window.show();
    auto *runner = new ScriptRunner(window.Handle(), 0);
    QTcpSocket client;
    QByteArray stream;
    QObject::connect(&client, &QIODevice::readyRead, &client, [&] { stream += client.readAll(); });
    client.connectToHost(QHostAddress::LocalHost, kTillPort);
    if (!client.waitForConnected(5000)
        || !RunUntil([&] { return window.findChild<TCPOutput *>()->ClientCount() == 1; }, 10000))
        return false;
    int done = 0;
    for (const QVector<TillStep> &chunk : g_chunks)
        runner->Queue(chunk, [&done] { ++done; });
    if (!RunUntil([&] { return done == kChunks && stream.endsWith("Transaction Finish\n"); }))
        return false;
    RunUntil([] { return false; }, 200); // nothing more may come
    const QList<QByteArray> lines = stream.split('\n');
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].isEmpty() && i + 5 < lines.size()) {
            QByteArray block;
            for (int j = i; j <= i + 5; ++j)
                block += lines[j] + '\n';
            g_writes.push_back(QString::fromUtf8(block));
            i += 5;
        } else {
            g_writes.push_back(QString::fromUtf8(lines[i] + '\n'));
            g_itemLines += lines[i].contains("\t\t\t\t$") && !lines[i].startsWith("(Delete) ");
        }
    }
    g_bytes = stream.size();
    return true;
}

void Counters(benchmark::State &state, double seconds, qint64 growthKiB, qint64 endKiB)
{
    if (endKiB < 0 || endKiB - growthKiB < 0) {
        state.SkipWithError("could not read the resident memory");
        return;
    }
    state.counters["rss_kib"] = double(endKiB);
    state.SetIterationTime(seconds);
    state.counters["ms_per_1000_item_lines"] = seconds * 1000.0 * 1000.0 / double(g_itemLines);
    state.counters["rss_growth_kib"] = double(growthKiB);
}

void ReplayTill(benchmark::State &state)
{
    Window till;
    if (!till.Setup(kClients)) {
        state.SkipWithError("could not connect the clients");
        return;
    }
    for (auto _ : state) {
        qint64 first = 0, end = 0;
        const auto t0 = Clock::now();
        const bool ok = till.Replay(first, end);
        const auto t1 = Clock::now();
        if (!ok) {
            state.SkipWithError("a client did not receive the whole stream");
            return;
        }
        Counters(state, std::chrono::duration<double>(t1 - t0).count(), end - first, end);
    }
}

void WritesDirect(benchmark::State &state)
{
    TCPOutput output(nullptr, 0);
    Readers readers;
    if (!output.Listen() || !readers.Start(output.ServerPort(), kClients, g_bytes)
        || !RunUntil([&] { return output.ClientCount() == kClients; }, 10000)) {
        state.SkipWithError("could not connect the clients");
        return;
    }
    for (auto _ : state) {
        qint64 first = 0;
        const auto t0 = Clock::now();
        // As the replay does: the event loop runs between short bursts.
        QElapsedTimer burst;
        burst.start();
        for (size_t i = 0; i < g_writes.size(); ++i) {
            output.Broadcast(g_writes[i].toUtf8());
            if (i == g_writes.size() / kChunks)
                first = RssKiB();
            if (burst.nsecsElapsed() > 4000000) {
                QCoreApplication::processEvents();
                burst.restart();
            }
        }
        const bool ok = RunUntil([&] { return readers.Done(); });
        const auto t1 = Clock::now();
        if (!ok) {
            state.SkipWithError("a client did not receive the whole stream");
            return;
        }
        const qint64 end = RssKiB();
        Counters(state, std::chrono::duration<double>(t1 - t0).count(), end - first, end);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    InstallAppearance(app);
    Prepare();
    if (!Capture()) {
        std::fprintf(stderr, "bench_replay: the replay did not finish (is port %d free?)\n", kTillPort);
        return 1;
    }
    std::printf("Replay: %d sales, %zu stream writes, %lld item lines, %lld bytes to each of %d clients\n", kSales,
                g_writes.size(), static_cast<long long>(g_itemLines), static_cast<long long>(g_bytes), kClients);

    benchmark::RegisterBenchmark("replay/till", ReplayTill)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("replay/direct-writes", WritesDirect)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    const std::vector<Ratio> ratios = {
        {"replay of 1,000 sales to 100 clients", "replay/till", "replay/direct-writes", 0, {}},
        // 1,000 item lines a second at least.
        {"replay, ms per 1,000 item lines", "replay/till", "replay/direct-writes", 0, "ms_per_1000_item_lines", 1000},
        // Flat: what the last nine tenths of the sales add.
        {"replay, memory growth (KiB)", "replay/till", "replay/direct-writes", 0, "rss_growth_kib", 1024},
    };
    return RunBenchmarks(argc, argv, ratios);
}
