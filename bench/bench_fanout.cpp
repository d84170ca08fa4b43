// Fan-out: the time from handing one stream text to the server until the last
// of N loopback clients has read it, against a plain loop of non-blocking
// send() calls on the same kind of sockets. Both wait for the clients through
// the same Qt event loop.

#include "bench/BenchMain.h"
#include "pos/TCPOutput.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const QString kText = QStringLiteral("Coffee x 2\t\t\t\t$10\n");
const QByteArray kBytes = kText.toUtf8();
const int kCounts[] = {1, 100, 1000};

// Whether the till's accepted sockets have Nagle's algorithm off; the
// reference's sockets are given the same setting.
bool g_noDelay = false;

void SetNoDelay(int fd, bool on)
{
    int value = on ? 1 : 0;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value);
}

// N loopback clients, read through one epoll set that the Qt event loop watches.
class Clients
{
public:
    Clients()
        : epfd(::epoll_create1(EPOLL_CLOEXEC))
        , notifier(epfd, QSocketNotifier::Read)
    {
        QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, [this] { ReadReady(); });
        timeout.setSingleShot(true);
        timeout.setInterval(10000);
        QObject::connect(&timeout, &QTimer::timeout, &timeout, [this] {
            if (running)
                running->exit(1);
        });
    }
    ~Clients()
    {
        for (int fd : fds)
            ::close(fd);
        ::close(epfd);
    }
    Clients(const Clients &) = delete;
    Clients &operator=(const Clients &) = delete;

    // Starts one more non-blocking connection to the port.
    bool Connect(quint16 port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 && errno != EINPROGRESS) {
            ::close(fd);
            return false;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = uint32_t(fds.size());
        ::epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);
        fds.push_back(fd);
        got.push_back(0);
        return true;
    }

    int Count() const { return int(fds.size()); }

    // Runs the event loop until every client has read `bytes` more bytes.
    bool WaitAll(qint64 bytes)
    {
        std::fill(got.begin(), got.end(), 0);
        target = bytes;
        complete = 0;
        QEventLoop loop;
        running = &loop;
        timeout.start();
        const bool ok = loop.exec() == 0;
        timeout.stop();
        running = nullptr;
        return ok;
    }

    // Reads whatever has arrived, without the event loop; returns how many
    // clients have had something since the last Reset.
    int Poll()
    {
        ReadReady();
        int any = 0;
        for (qint64 n : got)
            any += n > 0;
        return any;
    }
    void Reset() { std::fill(got.begin(), got.end(), 0); target = -1; }

private:
    void ReadReady()
    {
        epoll_event events[256];
        int n;
        while ((n = ::epoll_wait(epfd, events, 256, 0)) > 0) {
            for (int i = 0; i < n; ++i) {
                const uint32_t index = events[i].data.u32;
                char buffer[4096];
                ssize_t r;
                while ((r = ::recv(fds[index], buffer, sizeof buffer, 0)) > 0) {
                    const bool before = got[index] >= target;
                    got[index] += r;
                    if (target > 0 && !before && got[index] >= target)
                        ++complete;
                }
            }
        }
        if (running && complete == Count())
            running->quit();
    }

    int epfd;
    QSocketNotifier notifier;
    QTimer timeout; // one timer for every wait: a timer per wait would pile up
    std::vector<int> fds;
    std::vector<qint64> got;
    qint64 target = -1;
    int complete = 0;
    QEventLoop *running = nullptr;
};

void Pump(int ms)
{
    QElapsedTimer t;
    t.start();
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    while (t.elapsed() < ms);
}

// The till's server with N clients, each known to be accepted and drained.
struct TillFixture
{
    TCPOutput output{nullptr, 0};
    Clients clients;

    bool Setup(int n)
    {
        if (!output.Listen())
            return false;
        for (int i = 0; i < n; ++i) {
            if (!clients.Connect(output.ServerPort()))
                return false;
            if (i % 16 == 15)
                Pump(1); // let the server accept before its backlog fills
        }
        // A client is known to be in the set once a text reaches it.
        clients.Reset();
        QElapsedTimer t;
        t.start();
        while (clients.Poll() < n) {
            if (t.elapsed() > 20000)
                return false;
            output.Send(QStringLiteral("probe\n"));
            Pump(2);
        }
        Pump(50);
        clients.Poll();
        return true;
    }
};

// A plain listening socket, N accepted non-blocking sockets and the clients.
struct ReferenceFixture
{
    int listener = -1;
    std::vector<int> accepted;
    Clients clients;

    ~ReferenceFixture()
    {
        for (int fd : accepted)
            ::close(fd);
        if (listener >= 0)
            ::close(listener);
    }

    void AcceptAll()
    {
        int fd;
        while ((fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
            SetNoDelay(fd, g_noDelay);
            accepted.push_back(fd);
        }
    }

    bool Setup(int n)
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 || ::listen(listener, 4096) < 0
            || ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) < 0)
            return false;
        for (int i = 0; i < n; ++i) {
            if (!clients.Connect(ntohs(addr.sin_port)))
                return false;
            if (i % 16 == 15)
                AcceptAll();
        }
        QElapsedTimer t;
        t.start();
        while (int(accepted.size()) < n && t.elapsed() < 20000) {
            AcceptAll();
            Pump(1);
        }
        return int(accepted.size()) == n;
    }
};

void FanoutTill(benchmark::State &state)
{
    const int n = int(state.range(0));
    TillFixture fixture;
    if (!fixture.Setup(n)) {
        state.SkipWithError("could not connect the clients");
        return;
    }
    for (auto _ : state) {
        const auto t0 = Clock::now();
        fixture.output.Send(kText);
        const bool ok = fixture.clients.WaitAll(kBytes.size());
        const auto t1 = Clock::now();
        if (!ok) {
            state.SkipWithError("a client did not receive the text");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

void FanoutReference(benchmark::State &state)
{
    const int n = int(state.range(0));
    ReferenceFixture fixture;
    if (!fixture.Setup(n)) {
        state.SkipWithError("could not connect the clients");
        return;
    }
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int fd : fixture.accepted)
            ::send(fd, kBytes.constData(), size_t(kBytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        const bool ok = fixture.clients.WaitAll(kBytes.size());
        const auto t1 = Clock::now();
        if (!ok) {
            state.SkipWithError("a client did not receive the text");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

// Reads the option the till puts on an accepted socket.
bool TillUsesNoDelay()
{
    TillFixture fixture;
    if (!fixture.Setup(1))
        return false;
    const auto sockets = fixture.output.findChildren<QTcpSocket *>();
    if (sockets.isEmpty())
        return false;
    int value = 0;
    socklen_t len = sizeof value;
    ::getsockopt(int(sockets.first()->socketDescriptor()), IPPROTO_TCP, TCP_NODELAY, &value, &len);
    return value != 0;
}

} // namespace

int main(int argc, char **argv)
{
    // 1000 clients take 2000 descriptors in this one process.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    QCoreApplication app(argc, argv);
    g_noDelay = TillUsesNoDelay();
    std::printf("Till's accepted sockets: TCP_NODELAY %s (the reference's match)\n", g_noDelay ? "on" : "off");

    std::vector<Ratio> ratios;
    for (int n : kCounts) {
        benchmark::RegisterBenchmark("fanout/till", FanoutTill)->Arg(n)->UseManualTime()->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("fanout/reference", FanoutReference)
            ->Arg(n)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        const std::string arg = std::to_string(n);
        ratios.push_back({"fan-out, N=" + arg, "fanout/till/" + arg,
                          "fanout/reference/" + arg, 2.0, {}});
    }
    return RunBenchmarks(argc, argv, ratios);
}
