// Fan-out: the time from handing one stream text to the till's outputs until
// the last of N loopback clients has read it, against a plain loop of
// non-blocking send() calls on the same kind of sockets. Both wait for the
// clients through the same Qt event loop. The "+targets" variants add one
// receiver that the till connects to (--connect) and one UDP receiver (--udp)
// on both sides: the reference then also send()s on a connected socket and
// sendto()s one datagram, and the last reader may be either receiver.

#include "bench/BenchMain.h"
#include "pos/StreamFanout.h"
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
        AddReceiver(fd);
        return true;
    }

    // Reads what arrives on a descriptor the caller made, like a client's.
    void AddReceiver(int fd)
    {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = uint32_t(fds.size());
        ::epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);
        fds.push_back(fd);
        got.push_back(0);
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

sockaddr_in Loopback(quint16 port = 0)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

quint16 PortOf(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    return ntohs(addr.sin_port);
}

// A socket of the given type bound to a free loopback port; -1 on failure.
int BoundSocket(int type)
{
    const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = Loopback();
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) < 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// The two receivers of the "+targets" variants: one that listens (and the
// connection it accepted) and one for datagrams, both read as clients are.
struct Targets
{
    int listener = -1;
    int accepted = -1;
    int datagrams = -1;

    ~Targets()
    {
        for (int fd : {listener, accepted, datagrams})
            if (fd >= 0)
                ::close(fd);
    }

    bool Listen()
    {
        listener = BoundSocket(SOCK_STREAM);
        datagrams = BoundSocket(SOCK_DGRAM);
        return listener >= 0 && datagrams >= 0 && ::listen(listener, 4) == 0;
    }

    // Waits, pumping the event loop, for the one connection to the receiver.
    bool Accept(Clients &clients)
    {
        QElapsedTimer t;
        t.start();
        while ((accepted = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) < 0) {
            if (t.elapsed() > 20000)
                return false;
            Pump(1);
        }
        SetNoDelay(accepted, g_noDelay);
        clients.AddReceiver(accepted);
        clients.AddReceiver(datagrams);
        return true;
    }
};

// The till's outputs with N clients, each known to be accepted and drained,
// and with the two targets when asked for.
struct TillFixture
{
    std::unique_ptr<StreamFanout> output;
    Clients clients;
    Targets targets;

    bool Setup(int n, bool withTargets = false)
    {
        StreamSettings settings;
        settings.listenAddress = QHostAddress(QHostAddress::LocalHost);
        settings.Port = 0;
        if (withTargets) {
            if (!targets.Listen())
                return false;
            settings.connectTargets = {{QStringLiteral("127.0.0.1"), PortOf(targets.listener)}};
            settings.udpTargets = {{QStringLiteral("127.0.0.1"), PortOf(targets.datagrams)}};
        }
        output = std::make_unique<StreamFanout>(nullptr, settings);
        TCPOutput *server = output->Server();
        if (server->ServerPort() == 0)
            return false;
        for (int i = 0; i < n; ++i) {
            if (!clients.Connect(server->ServerPort()))
                return false;
            if (i % 16 == 15)
                Pump(1); // let the server accept before its backlog fills
        }
        if (withTargets && !targets.Accept(clients))
            return false;
        // A client is known to be in the set once a text reaches it.
        clients.Reset();
        QElapsedTimer t;
        t.start();
        while (clients.Poll() < clients.Count()) {
            if (t.elapsed() > 20000)
                return false;
            output->Send(QStringLiteral("probe\n"));
            Pump(2);
        }
        Pump(50);
        clients.Poll();
        return true;
    }
};

// A plain listening socket, N accepted non-blocking sockets and the clients;
// with the targets also a connected socket to the one receiver and a UDP
// socket that sends to the other.
struct ReferenceFixture
{
    int listener = -1;
    std::vector<int> accepted;
    Clients clients;
    Targets targets;
    int connected = -1;
    int udp = -1;
    sockaddr_in udpTo{};

    ~ReferenceFixture()
    {
        for (int fd : accepted)
            ::close(fd);
        for (int fd : {listener, connected, udp})
            if (fd >= 0)
                ::close(fd);
    }

    void Send()
    {
        for (int fd : accepted)
            ::send(fd, kBytes.constData(), size_t(kBytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (connected < 0)
            return;
        ::send(connected, kBytes.constData(), size_t(kBytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::sendto(udp, kBytes.constData(), size_t(kBytes.size()), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&udpTo),
                 sizeof udpTo);
    }

    bool SetupTargets()
    {
        if (!targets.Listen())
            return false;
        connected = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to = Loopback(PortOf(targets.listener));
        if (::connect(connected, reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0)
            return false;
        SetNoDelay(connected, g_noDelay);
        udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        udpTo = Loopback(PortOf(targets.datagrams));
        return udp >= 0 && targets.Accept(clients);
    }

    void AcceptAll()
    {
        int fd;
        while ((fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
            SetNoDelay(fd, g_noDelay);
            accepted.push_back(fd);
        }
    }

    bool Setup(int n, bool withTargets = false)
    {
        if (withTargets && !SetupTargets())
            return false;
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

// Either fixture's setup, N from the benchmark's first argument and the
// targets from its second.
template <typename Fixture>
bool SetUp(Fixture &fixture, benchmark::State &state)
{
    if (fixture.Setup(int(state.range(0)), state.range(1) != 0))
        return true;
    state.SkipWithError("could not connect the clients");
    return false;
}

void FanoutTill(benchmark::State &state)
{
    TillFixture fixture;
    if (!SetUp(fixture, state))
        return;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        fixture.output->Send(kText);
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
    ReferenceFixture fixture;
    if (!SetUp(fixture, state))
        return;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        fixture.Send();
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
    const auto sockets = fixture.output->Server()->findChildren<QTcpSocket *>();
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
    for (const bool targets : {false, true}) {
        for (int n : kCounts) {
            const std::string tag = targets ? "fanout+targets/" : "fanout/";
            for (const auto &[side, run] : {std::pair{"till", FanoutTill}, std::pair{"reference", FanoutReference}})
                benchmark::RegisterBenchmark((tag + side).c_str(), run)
                    ->Args({n, targets})
                    ->UseManualTime()
                    ->Unit(benchmark::kMicrosecond);
            const std::string args = std::to_string(n) + "/" + (targets ? "1" : "0");
            ratios.push_back({std::string(targets ? "fan-out + --connect + --udp, N=" : "fan-out, N=") + std::to_string(n),
                              tag + "till/" + args, tag + "reference/" + args, 2.0, {}});
        }
    }
    return RunBenchmarks(argc, argv, ratios);
}
