// Fan-out: the time from handing one stream text to the till's outputs until
// the last of N loopback clients has read it, against a plain loop of
// non-blocking send() calls on the same kind of sockets. Both wait for the
// clients through the same Qt event loop. The "+targets" variants add one
// receiver that the till connects to (--connect) and one UDP receiver (--udp)
// on both sides: the reference then also send()s on a connected socket and
// sendto()s one datagram, and the time runs until both receivers have the
// text as well.

#include "base/DescriptorBudget.h"
#include "bench/BenchMain.h"
#include "outputs/ServerSocket.h"
#include "outputs/StreamFormat.h"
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
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const QString kText = QStringLiteral("Coffee x 2\t\t\t\t$10\n");
const QByteArray kBytes = kText.toUtf8();
const int kCounts[] = {1, 100, 1000, 10000};
constexpr int kStorm = 10000;

// Whether the till's accepted sockets have Nagle's algorithm off; the
// reference's sockets are given the same setting.
bool g_noDelay = false;

void SetNoDelay(int fd, bool on)
{
    int value = on ? 1 : 0;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value);
}

// N loopback clients in a child process of their own, so that ten thousand
// of them and the server's ten thousand ends fit the descriptor limit of
// one process each. The child reads them all through one epoll set and
// answers commands on a socket pair: 'c' connects more clients, 'a' arms it
// to report, with 'd', once every client has read that many bytes more,
// 'p' asks how many clients have had anything since the last arming.
class Clients
{
public:
    Clients()
    {
        int pair[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
        child = ::fork();
        if (child == 0) {
            ::close(pair[0]);
            Serve(pair[1]);
            ::_exit(0);
        }
        ::close(pair[1]);
        control = pair[0];
        notifier = std::make_unique<QSocketNotifier>(control, QSocketNotifier::Read);
        notifier->setEnabled(false);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] {
            char reply = 0;
            ::recv(control, &reply, 1, MSG_DONTWAIT);
            if (running)
                running->exit(reply == 'd' ? 0 : 1);
        });
        timeout.setSingleShot(true);
        timeout.setInterval(10000);
        QObject::connect(&timeout, &QTimer::timeout, &timeout, [this] {
            if (running)
                running->exit(1);
        });
    }
    ~Clients()
    {
        notifier.reset();
        ::close(control); // the child ends at the end of its commands
        ::waitpid(child, nullptr, 0);
    }
    Clients(const Clients &) = delete;
    Clients &operator=(const Clients &) = delete;

    // Makes count more non-blocking connections to the port and waits until
    // they are established, while this process's event loop runs, so that a
    // server here can accept them meanwhile.
    bool Connect(quint16 port, int count) { return ConnectLater(port, count) && WaitReply('k', 30000); }
    // Only starts them; the reply waits for the next Connect or Arm.
    bool ConnectLater(quint16 port, int count)
    {
        connected += count;
        return Ask({'c', port, count, 0});
    }

    int Count() const { return connected; }

    // Arms the clients to count bytes from now; WaitAll then runs the event
    // loop until every client has read `bytes` more bytes.
    bool Arm(qint64 bytes) { return Ask({'a', 0, 0, bytes}) && ReadReply() == 'k'; }
    // Starts counting anew, without a report.
    bool Reset() { return Arm(-1); }
    bool WaitAll()
    {
        QEventLoop loop;
        running = &loop;
        notifier->setEnabled(true);
        timeout.start();
        const bool ok = loop.exec() == 0;
        timeout.stop();
        notifier->setEnabled(false);
        running = nullptr;
        return ok;
    }

    // How many clients have had something since the last arming.
    int Poll()
    {
        if (!Ask({'p', 0, 0, 0}))
            return -1;
        int count = -1;
        return ReadAll(&count, sizeof count) ? count : -1;
    }

private:
    struct Command {
        char what;
        quint16 port;
        int count;
        qint64 bytes;
    };

    bool Ask(const Command &command) { return ::send(control, &command, sizeof command, MSG_NOSIGNAL) == sizeof command; }
    bool ReadAll(void *into, size_t size) { return ::recv(control, into, size, MSG_WAITALL) == ssize_t(size); }
    char ReadReply()
    {
        char reply = 0;
        return ReadAll(&reply, 1) ? reply : 0;
    }
    // Waits for a reply while running this process's event loop.
    bool WaitReply(char expected, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            pollfd p{control, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0)
                return ReadReply() == expected;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return false;
    }

    // The child: plain epoll, no Qt.
    static void Serve(int control)
    {
        const int epfd = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = UINT32_MAX;
        ::epoll_ctl(epfd, EPOLL_CTL_ADD, control, &ev);
        std::vector<int> fds;
        std::vector<qint64> got;
        qint64 target = -1;
        int complete = 0;
        int pendingConnects = 0;
        for (;;) {
            epoll_event events[256];
            const int n = ::epoll_wait(epfd, events, 256, -1);
            for (int i = 0; i < n; ++i) {
                const uint32_t index = events[i].data.u32;
                if (index == UINT32_MAX) {
                    Command command{};
                    if (::recv(control, &command, sizeof command, MSG_WAITALL) != sizeof command) {
                        // With a reset, so that no port waits out a closed
                        // state before the next run needs it.
                        const linger abrupt{1, 0};
                        for (int fd : fds) {
                            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
                            ::close(fd);
                        }
                        return;
                    }
                    if (command.what == 'c') {
                        for (int k = 0; k < command.count; ++k) {
                            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                            sockaddr_in addr{};
                            addr.sin_family = AF_INET;
                            addr.sin_port = htons(command.port);
                            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                            ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
                            epoll_event add{};
                            add.events = EPOLLIN | EPOLLOUT;
                            add.data.u32 = uint32_t(fds.size());
                            ::epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &add);
                            fds.push_back(fd);
                            got.push_back(0);
                            ++pendingConnects;
                        }
                        if (pendingConnects == 0)
                            ::send(control, "k", 1, MSG_NOSIGNAL);
                    } else if (command.what == 'a') {
                        std::fill(got.begin(), got.end(), 0);
                        target = command.bytes;
                        complete = 0;
                        ::send(control, "k", 1, MSG_NOSIGNAL);
                    } else if (command.what == 'p') {
                        int any = 0;
                        for (qint64 g : got)
                            any += g > 0;
                        ::send(control, &any, sizeof any, MSG_NOSIGNAL);
                    }
                    continue;
                }
                if (events[i].events & EPOLLOUT) {
                    // Connected: from now on only reading matters.
                    epoll_event mod{};
                    mod.events = EPOLLIN;
                    mod.data.u32 = index;
                    ::epoll_ctl(epfd, EPOLL_CTL_MOD, fds[index], &mod);
                    if (--pendingConnects == 0)
                        ::send(control, "k", 1, MSG_NOSIGNAL);
                }
                char buffer[4096];
                ssize_t r;
                while ((r = ::recv(fds[index], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
                    const bool before = got[index] >= target;
                    got[index] += r;
                    if (target > 0 && !before && got[index] >= target && ++complete == int(fds.size()))
                        ::send(control, "d", 1, MSG_NOSIGNAL);
                }
            }
        }
    }

    pid_t child = -1;
    int control = -1;
    int connected = 0;
    std::unique_ptr<QSocketNotifier> notifier;
    QTimer timeout; // one timer for every wait: a timer per wait would pile up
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
// Clients connect in batches that fit the listening socket's backlog, so
// that no handshake waits for the kernel to retry it.
constexpr int kBatch = 1000;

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

// The two receivers of the "+targets" variants, in this process: one that
// listens (and the connection it accepted) and one for datagrams.
struct Targets
{
    int listener = -1;
    int accepted = -1;
    int datagrams = -1;
    qint64 got[2] = {0, 0};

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

    // Waits, running the event loop, for the one connection to the receiver.
    bool Accept()
    {
        QElapsedTimer t;
        t.start();
        while ((accepted = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) < 0) {
            if (t.elapsed() > 20000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        SetNoDelay(accepted, g_noDelay);
        return true;
    }

    // Reads both until each has had `bytes` more since the last wait.
    bool Wait(qint64 bytes)
    {
        if (accepted < 0)
            return true;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        got[0] = got[1] = 0;
        while (got[0] < bytes || got[1] < bytes) {
            if (Clock::now() > deadline)
                return false;
            pollfd readable[2] = {{accepted, POLLIN, 0}, {datagrams, POLLIN, 0}};
            ::poll(readable, 2, 10);
            Read();
        }
        return true;
    }

    // Reads what has arrived, without waiting.
    void Read()
    {
        const int fds[2] = {accepted, datagrams};
        for (int i = 0; i < 2; ++i) {
            char buffer[4096];
            ssize_t r;
            while (fds[i] >= 0 && (r = ::recv(fds[i], buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
                got[i] += r;
        }
    }
};

// The till's outputs with N clients, each known to be accepted and drained,
// and the two targets when asked for.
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
        const quint16 port = output->Server()->ServerPort();
        if (port == 0 || (withTargets && !targets.Accept()))
            return false;
        for (int i = 0; i < n; i += kBatch)
            if (!clients.Connect(port, std::min(kBatch, n - i)))
                return false;
        // A client is known to be in the set once a text reaches it.
        QElapsedTimer t;
        t.start();
        clients.Reset();
        while (clients.Poll() < n) {
            if (t.elapsed() > 20000)
                return false;
            output->Send(QStringLiteral("probe\n"));
            Pump(2);
        }
        Pump(50);
        targets.Read(); // the probes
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
        return udp >= 0 && targets.Accept();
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
        if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0
            || ::listen(listener, ServerSocket::Backlog) < 0
            || ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) < 0)
            return false;
        for (int i = 0; i < n; i += kBatch) {
            if (!clients.Connect(ntohs(addr.sin_port), std::min(kBatch, n - i)))
                return false;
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

// Either fixture's setup: N from the benchmark's first argument, the targets
// from its second.
template <typename Fixture>
bool SetUp(Fixture &fixture, benchmark::State &state)
{
    if (fixture.Setup(int(state.range(0)), state.range(1) != 0))
        return true;
    state.SkipWithError("could not connect the clients");
    return false;
}

// Each iteration: text() handed to the till's outputs, timed until every
// client and target has it.
template <typename Text>
void TimedSends(benchmark::State &state, const Text &text)
{
    TillFixture fixture;
    if (!SetUp(fixture, state))
        return;
    for (auto _ : state) {
        fixture.clients.Arm(kBytes.size());
        const auto t0 = Clock::now();
        fixture.output->Send(text());
        const bool ok = fixture.clients.WaitAll() && fixture.targets.Wait(kBytes.size());
        const auto t1 = Clock::now();
        if (!ok) {
            state.SkipWithError("a client did not receive the text");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

void FanoutTill(benchmark::State &state)
{
    TimedSends(state, [] { return kText; });
}

// The till's own item line written from examples/formats/tilvara.fmt for
// each send, as --format has the controller do, then fanned out the same way.
void FanoutTillFormatted(benchmark::State &state)
{
    QString strError;
    const auto format = StreamFormat::Read(QStringLiteral(FORMATS_DIR "/tilvara.fmt"), strError);
    StreamFormat::Values values;
    values.strName = QStringLiteral("Coffee");
    values.Qty = 2;
    values.Price = 5;
    values.Amount = 10;
    values.Row = 1;
    if (!format || format->Render(StreamFormat::Item, values) != kText) {
        state.SkipWithError("tilvara.fmt does not give the till's item line");
        return;
    }
    TimedSends(state, [&] { return format->Render(StreamFormat::Item, values); });
}

void FanoutReference(benchmark::State &state)
{
    ReferenceFixture fixture;
    if (!SetUp(fixture, state))
        return;
    for (auto _ : state) {
        fixture.clients.Arm(kBytes.size());
        const auto t0 = Clock::now();
        fixture.Send();
        const bool ok = fixture.clients.WaitAll() && fixture.targets.Wait(kBytes.size());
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
    const auto sockets = fixture.output->Server()->ClientDescriptors();
    if (sockets.isEmpty())
        return false;
    int value = 0;
    socklen_t len = sizeof value;
    ::getsockopt(int(sockets.first()), IPPROTO_TCP, TCP_NODELAY, &value, &len);
    return value != 0;
}

// Runs the event loop until accepted() reaches kStorm; false after 30 s.
template <typename Accepted>
bool PumpUntilAll(Accepted accepted)
{
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (accepted() < kStorm) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

void StormTill(benchmark::State &state)
{
    for (auto _ : state) {
        TCPOutput output(nullptr, QHostAddress::LocalHost, 0);
        if (!output.Listen()) {
            state.SkipWithError("could not listen");
            return;
        }
        Clients storm;
        const auto t0 = Clock::now();
        storm.ConnectLater(output.ServerPort(), kStorm);
        const bool ok = PumpUntilAll([&] { return output.ClientCount(); });
        const auto t1 = Clock::now();
        if (!ok) {
            state.SkipWithError("not every client was accepted (is the descriptor limit high enough?)");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

// A bare accept loop on a listening socket with the till's backlog, watched
// by the same event loop.
void StormReference(benchmark::State &state)
{
    for (auto _ : state) {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0
            || ::listen(listener, ServerSocket::Backlog) < 0
            || ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) < 0) {
            state.SkipWithError("could not listen");
            return;
        }
        std::vector<int> accepted;
        accepted.reserve(kStorm);
        QSocketNotifier notifier(listener, QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, [&] {
            int fd;
            while ((fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0)
                accepted.push_back(fd);
        });
        bool ok;
        std::chrono::duration<double> took;
        {
            Clients storm;
            const auto t0 = Clock::now();
            storm.ConnectLater(ntohs(addr.sin_port), kStorm);
            ok = PumpUntilAll([&] { return int(accepted.size()); });
            took = Clock::now() - t0;
        }
        for (int fd : accepted)
            ::close(fd);
        ::close(listener);
        if (!ok) {
            state.SkipWithError("not every client was accepted (is the descriptor limit high enough?)");
            return;
        }
        state.SetIterationTime(took.count());
    }
}

} // namespace

int main(int argc, char **argv)
{
    // 10000 clients take 20000 descriptors in this one process.
    DescriptorBudget::RaiseLimit();

    QCoreApplication app(argc, argv);
    g_noDelay = TillUsesNoDelay();
    std::printf("Till's accepted sockets: TCP_NODELAY %s (the reference's match)\n", g_noDelay ? "on" : "off");

    std::vector<Ratio> ratios;
    for (const bool targets : {false, true}) {
        for (int n : kCounts) {
            // Ten thousand clients once are enough.
            if (targets && n > 1000)
                continue;
            const std::string tag = targets ? "fanout+targets/" : "fanout/";
            for (const auto &[side, run] : {std::pair{"till", FanoutTill}, std::pair{"reference", FanoutReference}})
                benchmark::RegisterBenchmark((tag + side).c_str(), run)
                    ->Args({n, targets})
                    ->UseManualTime()
                    ->Unit(benchmark::kMicrosecond);
            const std::string args = std::to_string(n) + (targets ? "/1" : "/0");
            ratios.push_back({std::string(targets ? "fan-out + --connect + --udp, N=" : "fan-out, N=") + std::to_string(n),
                              tag + "till/" + args, tag + "reference/" + args, n >= 10000 ? 1.5 : 2.0, {}});
        }
    }
    benchmark::RegisterBenchmark("fanout/till-format", FanoutTillFormatted)
        ->Args({1000, 0})
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    ratios.push_back({"fan-out, N=1000, --format tilvara.fmt", "fanout/till-format/1000/0", "fanout/till/1000/0", 1.1, {}});
    benchmark::RegisterBenchmark("storm/till", StormTill)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("storm/reference", StormReference)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    ratios.push_back({"storm of 10000 connects", "storm/till", "storm/reference", 2.0, {}});
    return RunBenchmarks(argc, argv, ratios);
}
