// The server on Linux: everything stays on the GUI thread, but the clients'
// descriptors sit in one epoll set, and Qt's dispatcher watches only that
// set's descriptor. Its cost per pass of the event loop is then the same with
// ten thousand clients as with none, and a connection storm is taken in by a
// plain accept loop from a listening socket with a large backlog.

#include "pos/TCPOutputEngine.h"

#include "pos/DescriptorBudget.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// After an accept error for want of descriptors or memory, accepting resumes
// when a client leaves or, at the latest, after this long.
constexpr int AcceptRetryMs = 250;

// Work done in one turn of the event loop, so that a storm or a flood never
// holds up the window for long.
constexpr int EventsPerTurn = 512;
constexpr int AcceptsPerTurn = 1024;

// How often Finish looks at what the kernel still has to deliver.
constexpr int FinishPollMs = 5;

QString ErrnoText(int error)
{
    switch (error) {
    case EADDRINUSE:
        return QStringLiteral("The bound address is already in use");
    case EACCES:
        return QStringLiteral("The address is protected");
    case EADDRNOTAVAIL:
        return QStringLiteral("The address is not available");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

QAbstractSocket::SocketError ErrnoKind(int error)
{
    switch (error) {
    case EADDRINUSE:
        return QAbstractSocket::AddressInUseError;
    case EACCES:
        return QAbstractSocket::SocketAccessError;
    case EADDRNOTAVAIL:
        return QAbstractSocket::SocketAddressNotAvailableError;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return QAbstractSocket::SocketResourceError;
    default:
        return QAbstractSocket::UnknownSocketError;
    }
}

QString DisconnectReason(int error)
{
    switch (error) {
    case 0:
    case EPIPE:
        return QStringLiteral("closed by client");
    case ECONNRESET:
        return QStringLiteral("reset");
    case ETIMEDOUT:
        return QStringLiteral("keep-alive timeout");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

int PendingError(int fd)
{
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    return error;
}

// Bytes the kernel has not yet had acknowledged by the client, its end of
// stream included.
int Unacknowledged(int fd)
{
    int bytes = 0;
    return ::ioctl(fd, SIOCOUTQ, &bytes) == 0 ? bytes : 0;
}

void SetOption(int fd, int level, int name, int value)
{
    ::setsockopt(fd, level, name, &value, sizeof value);
}

// Closing with a reset instead of an end of stream: the client must be able
// to tell that it did not get everything.
void CloseWithReset(int fd)
{
    const linger abrupt{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
    ::close(fd);
}

// Reads and throws away what has arrived, at most limit bytes. Returns the
// bytes read, 0 at the client's end of stream, -1 with errno set on error
// (EAGAIN once nothing more is there).
qint64 Discard(int fd, qint64 limit)
{
    static char sink[65536];
    qint64 total = 0;
    while (total < limit) {
        const ssize_t got = ::recv(fd, sink, size_t(std::min<qint64>(sizeof sink, limit - total)), MSG_DONTWAIT);
        if (got > 0) {
            total += got;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (total > 0 && (got == 0 || errno == EAGAIN || errno == EWOULDBLOCK))
            return total;
        return got;
    }
    return total;
}

QString PeerAddress(const sockaddr_storage &address)
{
    char host[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
        return QStringLiteral("%1:%2").arg(QLatin1String(host)).arg(ntohs(v4.sin_port));
    }
    const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
        ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], host, sizeof host);
        return QStringLiteral("%1:%2").arg(QLatin1String(host)).arg(ntohs(v6.sin6_port));
    }
    ::inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
    return QStringLiteral("[%1]:%2").arg(QLatin1String(host)).arg(ntohs(v6.sin6_port));
}

quint16 PeerPort(const sockaddr_storage &address)
{
    return address.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port)
                                        : ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
}

void Complain(const QString &strLine)
{
    const QByteArray line = strLine.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

struct Client {
    int fd = -1;
    quint16 peerPort = 0;
    QString address;
    // What the kernel could not take yet, from offset on.
    QByteArray queue;
    qint64 offset = 0;
    // Since when the queue has been above the soft limit; -1 while below.
    qint64 softSince = -1;
    // What the client sent in the current second, from readWindowStart.
    qint64 readWindowStart = 0;
    qint64 readInWindow = 0;
    bool reading = true; // the client may still send
    bool muted = false; // sent its allowance for this second
    bool ended = false; // our end of stream is out
    bool dead = false;
    quint32 events = 0; // what the epoll set watches for it
    qint64 Queued() const { return queue.size() - offset; }
};

} // namespace

struct TCPOutput::Engine::Private {
    TCPOutput &owner;
    QHostAddress address;
    quint16 port;
    int listenFd = -1;
    int epollFd = -1;
    quint16 boundPort = 0;
    std::unique_ptr<QSocketNotifier> notifier;
    QTimer acceptRetry;
    QTimer unmute;
    QElapsedTimer clock;
    QueueLimits limits = DefaultQueueLimits;
    bool acceptPaused = false;
    bool finishing = false;
    // Nesting of calls that walk the clients: dead ones are freed, and
    // signals sent, only at the outermost level.
    int busy = 0;

    std::vector<std::unique_ptr<Client>> clients;
    struct Notice {
        bool connected;
        QString address;
        QString reason;
    };
    std::vector<Notice> notices;

    Private(TCPOutput &owner, const QHostAddress &address, quint16 port)
        : owner(owner)
        , address(address)
        , port(port)
    {
        clock.start();
        acceptRetry.setSingleShot(true);
        acceptRetry.setInterval(AcceptRetryMs);
        QObject::connect(&acceptRetry, &QTimer::timeout, &owner, [this] { ResumeAccepting(); });
        unmute.setSingleShot(true);
        QObject::connect(&unmute, &QTimer::timeout, &owner, [this] { Unmute(); });
    }

    ~Private()
    {
        notifier.reset();
        // A client that still had bytes coming must not take the cut for a
        // whole stream.
        for (const auto &client : clients) {
            if (client->dead)
                continue;
            if (client->Queued() > 0)
                CloseWithReset(client->fd);
            else
                ::close(client->fd);
        }
        if (listenFd >= 0)
            ::close(listenFd);
        if (epollFd >= 0)
            ::close(epollFd);
    }

    bool Listen(QString &strError, QAbstractSocket::SocketError &kind)
    {
        const auto fail = [&](int error) {
            strError = ErrnoText(error);
            kind = ErrnoKind(error);
            return false;
        };
        if (epollFd < 0) {
            epollFd = ::epoll_create1(EPOLL_CLOEXEC);
            if (epollFd < 0)
                return fail(errno);
            notifier = std::make_unique<QSocketNotifier>(epollFd, QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, &owner, [this] { OnEvents(); });
        }
        sockaddr_storage local{};
        socklen_t size = 0;
        bool dualStack = false;
        if (address == QHostAddress::Any || address.protocol() == QAbstractSocket::IPv6Protocol
            || address == QHostAddress::AnyIPv6) {
            auto &v6 = reinterpret_cast<sockaddr_in6 &>(local);
            v6.sin6_family = AF_INET6;
            v6.sin6_port = htons(port);
            if (address != QHostAddress::Any && address != QHostAddress::AnyIPv6) {
                const Q_IPV6ADDR raw = address.toIPv6Address();
                std::memcpy(&v6.sin6_addr, &raw, sizeof raw);
                v6.sin6_scope_id = address.scopeId().toUInt();
            }
            dualStack = address == QHostAddress::Any;
            size = sizeof v6;
        } else {
            auto &v4 = reinterpret_cast<sockaddr_in &>(local);
            v4.sin_family = AF_INET;
            v4.sin_port = htons(port);
            v4.sin_addr.s_addr = htonl(address == QHostAddress::AnyIPv4 ? INADDR_ANY : address.toIPv4Address());
            size = sizeof v4;
        }
        int fd = ::socket(local.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0 && dualStack && errno == EAFNOSUPPORT) {
            // A machine without IPv6: every IPv4 address alone.
            local = {};
            auto &v4 = reinterpret_cast<sockaddr_in &>(local);
            v4.sin_family = AF_INET;
            v4.sin_port = htons(port);
            v4.sin_addr.s_addr = htonl(INADDR_ANY);
            size = sizeof v4;
            dualStack = false;
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        }
        if (fd < 0)
            return fail(errno);
        // A till started again right after another may bind while the old
        // connections wait out their last state.
        SetOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
        if (local.ss_family == AF_INET6)
            SetOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, dualStack ? 0 : 1);
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), size) != 0 || ::listen(fd, Backlog) != 0) {
            const int error = errno;
            ::close(fd);
            return fail(error);
        }
        sockaddr_storage bound{};
        socklen_t boundSize = sizeof bound;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &boundSize);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = nullptr;
        if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
            const int error = errno;
            ::close(fd);
            return fail(error);
        }
        listenFd = fd;
        boundPort = PeerPort(bound);
        return true;
    }

    void OnEvents()
    {
        epoll_event events[EventsPerTurn];
        int count;
        do {
            count = ::epoll_wait(epollFd, events, EventsPerTurn, 0);
        } while (count < 0 && errno == EINTR);
        ++busy;
        for (int i = 0; i < count; ++i) {
            auto *client = static_cast<Client *>(events[i].data.ptr);
            if (!client)
                Accept();
            else
                Handle(*client, events[i].events);
        }
        --busy;
        Reap();
    }

    void Handle(Client &client, quint32 events)
    {
        if (client.dead)
            return;
        if (events & EPOLLERR) {
            Drop(client, DisconnectReason(PendingError(client.fd)), false);
            return;
        }
        if (events & (EPOLLIN | EPOLLRDHUP))
            Read(client);
        if (!client.dead && (events & EPOLLOUT))
            Flush(client);
        if (client.dead || !(events & EPOLLHUP))
            return;
        // Both directions are closed. While the till closes that is the end
        // of a delivered stream; Finish closes it, and the set stops
        // reporting it meanwhile.
        if (finishing && Delivered(client)) {
            ::epoll_ctl(epollFd, EPOLL_CTL_DEL, client.fd, nullptr);
            client.events = 0;
            return;
        }
        Drop(client, DisconnectReason(PendingError(client.fd)), false);
    }

    void Accept()
    {
        for (int i = 0; i < AcceptsPerTurn && listenFd >= 0; ++i) {
            sockaddr_storage peer{};
            socklen_t size = sizeof peer;
            const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr *>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                    continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    PauseAccepting();
                return;
            }
            // Beyond the limit a connection is taken and reset at once: left
            // in the backlog it would keep the listening socket readable.
            if (finishing || int(clients.size()) >= DescriptorBudget::ClientLimit() || !DescriptorBudget::MayTake(fd)) {
                CloseWithReset(fd);
                continue;
            }
            AddClient(fd, peer);
        }
    }

    void AddClient(int fd, const sockaddr_storage &peer)
    {
        // Every text leaves at once, however small: with Nagle's algorithm
        // the item line right behind a start line would wait for the
        // client's acknowledgement.
        SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
        // A client whose machine vanished is noticed and dropped.
        SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
        SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, KeepAliveIdleSecs);
        SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, KeepAliveIntervalSecs);
        SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, KeepAliveProbes);
        SetOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, UserTimeoutMs);
        SetOption(fd, SOL_SOCKET, SO_SNDBUF, SendBufferBytes);

        auto client = std::make_unique<Client>();
        client->fd = fd;
        client->peerPort = PeerPort(peer);
        client->address = PeerAddress(peer);
        client->readWindowStart = clock.elapsed();
        epoll_event event{};
        client->events = event.events = EPOLLIN | EPOLLRDHUP;
        event.data.ptr = client.get();
        if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
            CloseWithReset(fd);
            return;
        }
        notices.push_back({true, client->address, {}});
        clients.push_back(std::move(client));
    }

    void Watch(Client &client)
    {
        quint32 wanted = 0;
        if (client.reading && !client.muted)
            wanted |= EPOLLIN | EPOLLRDHUP;
        if (client.Queued() > 0)
            wanted |= EPOLLOUT;
        if (wanted == client.events)
            return;
        epoll_event event{};
        event.events = wanted;
        event.data.ptr = &client;
        ::epoll_ctl(epollFd, EPOLL_CTL_MOD, client.fd, &event);
        client.events = wanted;
    }

    // What a client sends means nothing; it is thrown away, at most a
    // second's allowance a second, so that a client sending as fast as it
    // can costs the till almost nothing.
    void Read(Client &client)
    {
        const qint64 now = clock.elapsed();
        if (now - client.readWindowStart >= 1000) {
            client.readWindowStart = now;
            client.readInWindow = 0;
        }
        const qint64 allowance = finishing ? std::numeric_limits<qint64>::max()
                                           : ReadAllowancePerSecond - client.readInWindow;
        const qint64 got = allowance > 0 ? Discard(client.fd, allowance) : 0;
        if (got > 0) {
            client.readInWindow += got;
        } else if (got == 0 && allowance > 0) {
            // The client has nothing more to send, which says nothing about
            // whether it reads: the stream goes on until a write fails.
            client.reading = false;
        } else if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            Drop(client, DisconnectReason(errno), false);
            return;
        }
        if (!finishing && client.reading && client.readInWindow >= ReadAllowancePerSecond) {
            client.muted = true;
            if (!unmute.isActive())
                unmute.start(int(std::max<qint64>(1, client.readWindowStart + 1000 - now)));
        }
        Watch(client);
    }

    void Unmute()
    {
        const qint64 now = clock.elapsed();
        qint64 next = -1;
        for (const auto &client : clients) {
            if (client->dead || !client->muted)
                continue;
            if (now - client->readWindowStart >= 1000) {
                client->muted = false;
                client->readWindowStart = now;
                client->readInWindow = 0;
                Watch(*client);
            } else {
                const qint64 wait = client->readWindowStart + 1000 - now;
                next = next < 0 ? wait : std::min(next, wait);
            }
        }
        if (next >= 0)
            unmute.start(int(std::max<qint64>(1, next)));
    }

    void Broadcast(const QVector<QByteArray> &texts)
    {
        ++busy;
        const qint64 now = clock.elapsed();
        // Indexing, because a write may drop a client, which only marks it.
        for (size_t i = 0; i < clients.size(); ++i) {
            Client &client = *clients[i];
            for (const QByteArray &data : texts)
                if (!client.dead && !client.ended && !data.isEmpty())
                    Write(client, data, now);
        }
        --busy;
        Reap();
    }

    void Write(Client &client, const QByteArray &data, qint64 now)
    {
        qint64 sent = 0;
        // Straight to the kernel while nothing waits for this client, so
        // that the stream keeps its order.
        if (client.Queued() == 0) {
            const ssize_t n = ::send(client.fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n == data.size())
                return;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                Drop(client, DisconnectReason(errno), false);
                return;
            }
            sent = std::max<ssize_t>(n, 0);
            client.queue.clear();
            client.offset = 0;
        }
        client.queue.append(data.constData() + sent, int(data.size() - sent));
        if (!CheckLimits(client, now))
            return;
        Watch(client);
    }

    // Drops a client that holds too much; false if it did.
    bool CheckLimits(Client &client, qint64 now)
    {
        const qint64 queued = client.Queued();
        if (queued <= limits.softBytes) {
            client.softSince = -1;
            return true;
        }
        if (client.softSince < 0)
            client.softSince = now;
        const bool overHard = queued > limits.hardBytes;
        if (!overHard && now - client.softSince < limits.softMsecs)
            return true;
        Complain(QStringLiteral("tilvara: dropped client %1: it read too slowly (%2 bytes waiting for it, %3)")
                     .arg(client.address)
                     .arg(queued)
                     .arg(overHard ? QStringLiteral("limit %1").arg(limits.hardBytes)
                                   : QStringLiteral("over %1 for %2 ms").arg(limits.softBytes).arg(limits.softMsecs)));
        Drop(client, QStringLiteral("queue limit"), true);
        return false;
    }

    void Flush(Client &client)
    {
        while (client.Queued() > 0) {
            const ssize_t n = ::send(client.fd, client.queue.constData() + client.offset, size_t(client.Queued()),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                client.offset += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                Drop(client, DisconnectReason(errno), false);
                return;
            }
            break;
        }
        if (client.Queued() == 0) {
            client.queue.clear();
            client.offset = 0;
            client.softSince = -1;
            if (finishing)
                EndStream(client);
        } else if (client.offset > 64 * 1024 && client.offset * 2 > client.queue.size()) {
            client.queue.remove(0, int(client.offset));
            client.offset = 0;
        }
        Watch(client);
    }

    void EndStream(Client &client)
    {
        if (client.ended)
            return;
        ::shutdown(client.fd, SHUT_WR);
        client.ended = true;
    }

    // Marks the client dead and closes its connection; it leaves the list
    // in Reap.
    void Drop(Client &client, const QString &strReason, bool reset)
    {
        if (client.dead)
            return;
        ::epoll_ctl(epollFd, EPOLL_CTL_DEL, client.fd, nullptr);
        if (reset)
            CloseWithReset(client.fd);
        else
            ::close(client.fd);
        client.dead = true;
        client.queue.clear();
        notices.push_back({false, client.address, strReason});
    }

    void Reap()
    {
        if (busy > 0)
            return;
        const auto end = std::remove_if(clients.begin(), clients.end(), [](const auto &c) { return c->dead; });
        const bool left = end != clients.end();
        clients.erase(end, clients.end());
        if (left)
            ResumeAccepting(); // a descriptor is free again
        // A receiver of these signals may send again, or drop more.
        std::vector<Notice> pending;
        pending.swap(notices);
        for (const Notice &notice : pending) {
            if (notice.connected)
                emit owner.ClientConnected(notice.address);
            else
                emit owner.ClientDisconnected(notice.address, notice.reason);
        }
    }

    void PauseAccepting()
    {
        if (acceptPaused || listenFd < 0)
            return;
        epoll_event event{};
        event.data.ptr = nullptr;
        ::epoll_ctl(epollFd, EPOLL_CTL_MOD, listenFd, &event);
        acceptPaused = true;
        acceptRetry.start();
    }

    void ResumeAccepting()
    {
        if (!acceptPaused || listenFd < 0)
            return;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = nullptr;
        ::epoll_ctl(epollFd, EPOLL_CTL_MOD, listenFd, &event);
        acceptPaused = false;
    }

    // Done with a client: our end of stream is out and the kernel has had
    // every byte, and the end, acknowledged.
    static bool Delivered(const Client &client) { return client.ended && Unacknowledged(client.fd) == 0; }

    void Finish(int msecs)
    {
        if (finishing)
            return;
        finishing = true;
        acceptRetry.stop();
        unmute.stop();
        if (listenFd >= 0) {
            ::epoll_ctl(epollFd, EPOLL_CTL_DEL, listenFd, nullptr);
            ::close(listenFd);
            listenFd = -1;
        }
        ++busy;
        for (const auto &client : clients) {
            if (client->dead)
                continue;
            client->muted = false;
            if (client->Queued() == 0)
                EndStream(*client);
            Watch(*client);
        }

        QElapsedTimer elapsed;
        elapsed.start();
        for (;;) {
            const bool done = std::all_of(clients.begin(), clients.end(),
                                          [](const auto &c) { return c->dead || Delivered(*c); });
            const qint64 left = msecs - elapsed.elapsed();
            if (done || left <= 0)
                break;
            epoll_event events[EventsPerTurn];
            const int count = ::epoll_wait(epollFd, events, EventsPerTurn, int(std::min<qint64>(left, FinishPollMs)));
            for (int i = 0; i < count; ++i) {
                auto *client = static_cast<Client *>(events[i].data.ptr);
                if (client)
                    Handle(*client, events[i].events);
            }
        }

        for (const auto &client : clients) {
            if (client->dead)
                continue;
            if (Delivered(*client)) {
                // Reading what the client sent last keeps the close from
                // turning into a reset.
                Discard(client->fd, std::numeric_limits<qint64>::max());
                Drop(*client, QStringLiteral("till closing"), false);
            } else {
                Drop(*client, QStringLiteral("till closing, stream cut"), true);
            }
        }
        --busy;
        Reap();
    }

    const Client *Find(quint16 peerPort) const
    {
        for (const auto &client : clients)
            if (!client->dead && client->peerPort == peerPort)
                return client.get();
        return nullptr;
    }
};

TCPOutput::Engine::Engine(TCPOutput &owner, const QHostAddress &address, quint16 port)
    : d(std::make_unique<Private>(owner, address, port))
{
}

TCPOutput::Engine::~Engine() = default;

bool TCPOutput::Engine::Listen(QString &strError, QAbstractSocket::SocketError &error)
{
    return d->Listen(strError, error);
}

bool TCPOutput::Engine::IsListening() const
{
    return d->listenFd >= 0;
}

quint16 TCPOutput::Engine::Port() const
{
    return d->boundPort;
}

int TCPOutput::Engine::ClientCount() const
{
    return int(std::count_if(d->clients.begin(), d->clients.end(), [](const auto &c) { return !c->dead; }));
}

void TCPOutput::Engine::Broadcast(const QVector<QByteArray> &texts)
{
    d->Broadcast(texts);
}

void TCPOutput::Engine::Finish(int msecs)
{
    d->Finish(msecs);
}

void TCPOutput::Engine::SetQueueLimits(const QueueLimits &limits)
{
    d->limits = limits;
}

qint64 TCPOutput::Engine::QueuedBytes(quint16 peerPort) const
{
    const Client *client = d->Find(peerPort);
    return client ? client->Queued() : -1;
}

QVector<qintptr> TCPOutput::Engine::Descriptors() const
{
    QVector<qintptr> fds;
    for (const auto &client : d->clients)
        if (!client->dead)
            fds.append(client->fd);
    return fds;
}
