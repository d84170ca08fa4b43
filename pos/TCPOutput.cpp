// The server on Linux: everything stays on the GUI thread, but the clients'
// descriptors sit in one epoll set, and Qt's dispatcher watches only the
// thread's EpollHub, in which that set sits with every other server's. Its
// cost per pass of the event loop is then the same with ten thousand clients
// as with none, and with a thousand servers as with one, and a connection
// storm is taken in by a plain accept loop from a listening socket with a
// large backlog.

#include "pos/TCPOutput.h"

#include "base/DescriptorBudget.h"
#include "base/Diagnostic.h"
#include "faults/FaultStream.h"
#include "outputs/ClientQueue.h"
#include "outputs/EpollHub.h"
#include "outputs/ServerSocket.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace ServerSocket;

namespace {

// After an accept error for want of descriptors or memory, accepting resumes
// when a client leaves or, at the latest, after this long.
constexpr int AcceptRetryMs = 250;

// How long a planned reset waits for the client to take what went before
// it, looking this often.
constexpr qint64 ResetWaitMs = 1000;
constexpr qint64 ResetPollMs = 2;

// Work done in one turn of the event loop, so that a storm or a flood never
// holds up the window for long.
constexpr int EventsPerTurn = 512;
constexpr int AcceptsPerTurn = 1024;

// How often Finish looks at what the kernel still has to deliver.
constexpr int FinishPollMs = 5;

struct Client {
    int fd = -1;
    quint16 peerPort = 0;
    QString address;
    ClientQueue queue;
    // What the client sent in the current second, from readWindowStart.
    qint64 readWindowStart = 0;
    qint64 readInWindow = 0;
    bool reading = true; // the client may still send
    bool muted = false; // sent its allowance for this second
    bool ended = false; // our end of stream is out
    bool dead = false;
    bool blocked = false; // the kernel took less than it was given
    qint64 dueAt = -1; // a hold of the faults keeps the queue until then
    qint64 resetSince = -1; // a planned reset waits for what went before it
    quint32 events = 0; // what the epoll set watches for it
    // With faults on: what the client is to get of each write; the queue
    // holds it until its time.
    std::unique_ptr<FaultStream> faults;
    qint64 Queued() const { return queue.Size(); }
};

} // namespace

struct TCPOutput::Private {
    TCPOutput &owner;
    QHostAddress address;
    quint16 port;
    // Why the last Listen failed.
    QString error;
    QAbstractSocket::SocketError listenError = QAbstractSocket::UnknownSocketError;
    // Texts held back by Bursts, and how deep they nest.
    int bursts = 0;
    QVector<QByteArray> held;
    int listenFd = -1;
    int epollFd = -1;
    quint16 boundPort = 0;
    bool watched = false;
    QTimer acceptRetry;
    QTimer unmute;
    // The clients whose queues a hold keeps, by when it ends.
    QTimer holdTimer;
    std::set<std::pair<qint64, Client *>> holds;
    QElapsedTimer clock;
    QueueLimits limits = ClientQueue::DefaultLimits;
    bool acceptPaused = false;
    bool finishing = false;
    // Nesting of calls that walk the clients: dead ones are freed, and
    // signals sent, only at the outermost level.
    int busy = 0;
    // Which port this is, and the faults put on its clients on purpose; off
    // without rules for it.
    FaultOutput output = FaultOutput::Tcp;
    FaultSettings faults;
    std::function<void(const FaultRecord &)> faultRecorded;
    bool faultsActive = true;
    int accepted = 0;

    std::vector<std::unique_ptr<Client>> clients;
    struct Notice {
        bool connected;
        QString address;
        QString reason;
    };
    std::vector<Notice> notices;

    Private(TCPOutput &owner, const QHostAddress &address, quint16 Port)
        : owner(owner)
        , address(address)
        , port(Port)
    {
        clock.start();
        acceptRetry.setSingleShot(true);
        acceptRetry.setInterval(AcceptRetryMs);
        QObject::connect(&acceptRetry, &QTimer::timeout, &owner, [this] { ResumeAccepting(); });
        unmute.setSingleShot(true);
        QObject::connect(&unmute, &QTimer::timeout, &owner, [this] { Unmute(); });
        // A hold never ends early, so what the log says was held was held.
        holdTimer.setTimerType(Qt::PreciseTimer);
        holdTimer.setSingleShot(true);
        QObject::connect(&holdTimer, &QTimer::timeout, &owner, [this] { EndHolds(); });
    }

    ~Private()
    {
        if (watched)
            EpollHub::Remove(epollFd);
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

    // Sets error and listenError on failure.
    bool Listen()
    {
        const auto fail = [this](int failure) {
            error = SocketErrorText(failure);
            listenError = ErrnoKind(failure);
            return false;
        };
        if (epollFd < 0) {
            epollFd = ::epoll_create1(EPOLL_CLOEXEC);
            if (epollFd < 0)
                return fail(errno);
            if (!EpollHub::Add(epollFd, [this] { OnEvents(); })) {
                const int failure = errno;
                ::close(epollFd);
                epollFd = -1;
                return fail(failure);
            }
            watched = true;
        }
        int failure = 0;
        const int fd = ServerSocket::Listen(address, port, ServerSocket::Backlog, boundPort, failure);
        if (fd < 0)
            return fail(failure);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = nullptr;
        if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
            const int failure = errno;
            ::close(fd);
            boundPort = 0;
            return fail(failure);
        }
        listenFd = fd;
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
        if (!client.dead && (events & EPOLLOUT)) {
            client.blocked = false;
            Flush(client);
        }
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
        ConfigureClient(fd);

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
        if (faults.IsOn(output))
            AddFaults(*client);
        ++accepted;
        clients.push_back(std::move(client));
    }

    void AddFaults(Client &client)
    {
        client.faults = std::make_unique<FaultStream>(faults, output, accepted, client.address);
        client.faults->SetActive(faultsActive);
    }

    void WriteFaulty(Client &client, const QByteArray &data, qint64 now)
    {
        const FaultPlan plan = client.faults->Plan(data);
        if (faultRecorded) {
            for (const FaultRecord &record : plan.records)
                faultRecorded(record);
        }
        if (plan.steps.isEmpty())
            return;
        // A write the faults left whole takes the plain road.
        if (plan.steps.size() == 1 && plan.steps.first().kind == FaultStep::Send && client.queue.IsEmpty()
            && client.dueAt < 0) {
            Write(client, plan.steps.first().bytes, now);
            return;
        }
        client.queue.Append(plan);
        if (!CheckLimits(client, now))
            return;
        // Behind a hold, or a kernel that took less than it was given, the
        // plan waits its turn.
        if (client.dueAt < 0 && !client.blocked)
            Flush(client);
    }

    // The holds whose time is over: their queues go on.
    void EndHolds()
    {
        ++busy;
        const qint64 now = clock.elapsed();
        while (!holds.empty() && holds.begin()->first <= now) {
            Client *client = holds.begin()->second;
            holds.erase(holds.begin());
            client->dueAt = -1;
            Flush(*client);
        }
        if (!holds.empty())
            holdTimer.start(int(std::max<qint64>(0, holds.begin()->first - now)));
        --busy;
        Reap();
    }

    void HoldUntil(Client &client, qint64 due)
    {
        client.dueAt = due;
        holds.insert({due, &client});
        if (holds.begin()->second == &client)
            holdTimer.start(int(std::max<qint64>(0, due - clock.elapsed())));
    }

    void Unhold(Client &client)
    {
        if (client.dueAt < 0)
            return;
        holds.erase({client.dueAt, &client});
        client.dueAt = -1;
    }

    void Watch(Client &client)
    {
        quint32 wanted = 0;
        if (client.reading && !client.muted)
            wanted |= EPOLLIN | EPOLLRDHUP;
        if (client.blocked)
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
            for (const QByteArray &data : texts) {
                if (client.dead || client.ended || data.isEmpty())
                    continue;
                if (client.faults)
                    WriteFaulty(client, data, now);
                else
                    Write(client, data, now);
            }
        }
        --busy;
        Reap();
    }

    void Write(Client &client, const QByteArray &data, qint64 now)
    {
        qint64 sent = 0;
        // Straight to the kernel while nothing waits for this client, so
        // that the stream keeps its order.
        if (client.queue.IsEmpty()) {
            const ssize_t n = ::send(client.fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n == data.size())
                return;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                Drop(client, DisconnectReason(errno), false);
                return;
            }
            sent = std::max<ssize_t>(n, 0);
        }
        client.queue.Append(data, sent);
        client.blocked = true;
        if (!CheckLimits(client, now))
            return;
        Watch(client);
    }

    // Drops a client that holds too much; false if it did.
    bool CheckLimits(Client &client, qint64 now)
    {
        const QString overrun = client.queue.Overrun(limits, now);
        if (overrun.isEmpty())
            return true;
        WriteDiagnostic(ClientQueue::DroppedLine(ClientWord() + QLatin1Char(' ') + client.address, overrun));
        Drop(client, QStringLiteral("queue limit"), true);
        return false;
    }

    // Hands the kernel what may go now, each cut of the faults a send of its
    // own, until the kernel takes no more or a hold of the faults begins.
    void Flush(Client &client)
    {
        for (;;) {
            const ClientQueue::Next next = client.queue.Ready(clock.elapsed());
            if (next.blReset) {
                // A reset throws away what the kernel has not sent yet, so it
                // waits, for a while, until the client has taken the bytes
                // before it: then the client gets the same bytes however fast
                // they were written.
                const qint64 now = clock.elapsed();
                if (Unacknowledged(client.fd) > 0) {
                    if (client.resetSince < 0)
                        client.resetSince = now;
                    // The end's own loop looks again, within its bound.
                    if (finishing)
                        break;
                    if (now - client.resetSince < ResetWaitMs) {
                        HoldUntil(client, now + ResetPollMs);
                        break;
                    }
                }
                Drop(client, QStringLiteral("reset on purpose (--faults)"), true);
                return;
            }
            if (next.WaitMs >= 0) {
                HoldUntil(client, clock.elapsed() + next.WaitMs);
                break;
            }
            if (next.Bytes == 0)
                break;
            const ssize_t n = ::send(client.fd, client.queue.Front(), size_t(next.Bytes), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                client.queue.Consume(n);
                if (n < next.Bytes) {
                    client.blocked = true;
                    break;
                }
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                Drop(client, DisconnectReason(errno), false);
                return;
            }
            client.blocked = true;
            break;
        }
        client.queue.Tidy();
        if (client.queue.IsEmpty() && finishing)
            EndStream(client);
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
        client.queue.Clear();
        Unhold(client);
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

    // What a client of this port is called on standard error.
    QString ClientWord() const
    {
        return output == FaultOutput::Events ? QStringLiteral("events client") : QStringLiteral("client");
    }

    // The end's first step: no more clients, and everything held goes now.
    void BeginFinish()
    {
        finishing = true;
        acceptRetry.stop();
        unmute.stop();
        if (listenFd >= 0) {
            ::epoll_ctl(epollFd, EPOLL_CTL_DEL, listenFd, nullptr);
            ::close(listenFd);
            listenFd = -1;
        }
        ++busy;
        // What the faults still hold goes now, before the streams end.
        holdTimer.stop();
        for (size_t i = 0; i < clients.size(); ++i) {
            Client &client = *clients[i];
            if (client.dead)
                continue;
            client.muted = false;
            client.queue.EndHolds();
            Unhold(client);
            if (!client.blocked)
                Flush(client);
            else if (client.queue.IsEmpty())
                EndStream(client);
            Watch(client);
        }
    }

    bool AllDelivered() const
    {
        return std::all_of(clients.begin(), clients.end(), [](const auto &c) { return c->dead || Delivered(*c); });
    }

    // What the clients took since the last pass, without waiting.
    void FinishPass()
    {
        epoll_event events[EventsPerTurn];
        int count;
        do {
            count = ::epoll_wait(epollFd, events, EventsPerTurn, 0);
            for (int i = 0; i < count; ++i) {
                auto *client = static_cast<Client *>(events[i].data.ptr);
                if (client)
                    Handle(*client, events[i].events);
            }
        } while (count == EventsPerTurn);
        for (size_t i = 0; i < clients.size(); ++i) {
            if (!clients[i]->dead && clients[i]->resetSince >= 0)
                Flush(*clients[i]);
        }
    }

    // The end's last step: each client gets its end, or its reset.
    void EndFinish()
    {
        for (const auto &client : clients) {
            if (client->dead)
                continue;
            if (client->resetSince >= 0) {
                Drop(*client, QStringLiteral("reset on purpose (--faults)"), true);
            } else if (Delivered(*client)) {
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

TCPOutput::TCPOutput(QObject *parent, const QHostAddress &address, quint16 Port)
    : QObject(parent)
    , d(std::make_unique<Private>(*this, address, Port))
{
}

TCPOutput::TCPOutput(QObject *parent, quint16 Port)
    : TCPOutput(parent, QHostAddress::Any, Port)
{
}

TCPOutput::~TCPOutput() = default;

bool TCPOutput::Listen()
{
    d->error.clear();
    d->listenError = QAbstractSocket::UnknownSocketError;
    if (d->Listen())
        return true;
    // Without this line a taken port would leave every client wondering why
    // nothing arrives.
    const QString where = d->address == QHostAddress(QHostAddress::Any)
        ? QString::number(d->port)
        : QStringLiteral("%1 of %2").arg(QString::number(d->port), d->address.toString());
    WriteDiagnostic(QStringLiteral("cannot listen on TCP port %1: %2").arg(where, d->error));
    return false;
}

bool TCPOutput::IsListening() const
{
    return d->listenFd >= 0;
}

QAbstractSocket::SocketError TCPOutput::ListenError() const
{
    return d->listenError;
}

QString TCPOutput::ListenErrorString() const
{
    return d->error;
}

quint16 TCPOutput::ServerPort() const
{
    return d->boundPort;
}

int TCPOutput::ClientCount() const
{
    return int(std::count_if(d->clients.begin(), d->clients.end(), [](const auto &c) { return !c->dead; }));
}

void TCPOutput::Broadcast(const QByteArray &data)
{
    if (d->bursts > 0)
        d->held.append(data);
    else
        d->Broadcast({data});
}

TCPOutput::Burst::Burst(TCPOutput &output)
    : output(output)
{
    ++output.d->bursts;
}

TCPOutput::Burst::~Burst()
{
    Private &d = *output.d;
    if (--d.bursts > 0 || d.held.isEmpty())
        return;
    d.Broadcast(std::exchange(d.held, {}));
}

void TCPOutput::Finish(int msecs)
{
    Finish({this}, QDeadlineTimer(msecs));
}

void TCPOutput::Finish(const QVector<TCPOutput *> &outputs, QDeadlineTimer deadline)
{
    std::vector<Private *> ending;
    for (TCPOutput *output : outputs) {
        if (output && !output->d->finishing) {
            output->d->BeginFinish();
            ending.push_back(output->d.get());
        }
    }
    std::vector<pollfd> waiting;
    for (;;) {
        waiting.clear();
        for (const Private *server : ending) {
            if (!server->AllDelivered())
                waiting.push_back({server->epollFd, POLLIN, 0});
        }
        const qint64 left = deadline.remainingTime();
        if (waiting.empty() || left == 0)
            break;
        // Also woken at this pace, for the resets that wait for what went before them.
        ::poll(waiting.data(), nfds_t(waiting.size()), int(left < 0 ? FinishPollMs : std::min<qint64>(left, FinishPollMs)));
        for (Private *server : ending)
            server->FinishPass();
    }
    for (Private *server : ending)
        server->EndFinish();
}

void TCPOutput::SetOutput(FaultOutput output)
{
    d->output = output;
}

void TCPOutput::SetFaults(const FaultSettings &settings, std::function<void(const FaultRecord &)> recorded)
{
    d->faults = settings;
    d->faultRecorded = std::move(recorded);
}

bool TCPOutput::SetFaultsActive(bool blActive)
{
    d->faultsActive = blActive;
    for (const auto &client : d->clients) {
        if (client->faults)
            client->faults->SetActive(blActive);
    }
    return d->faults.IsOn(d->output);
}

void TCPOutput::SetQueueLimits(const QueueLimits &limits)
{
    d->limits = limits;
}

qint64 TCPOutput::QueuedBytes(quint16 peerPort) const
{
    const Client *client = d->Find(peerPort);
    return client ? client->Queued() : -1;
}

QVector<qintptr> TCPOutput::ClientDescriptors() const
{
    QVector<qintptr> fds;
    for (const auto &client : d->clients)
        if (!client->dead)
            fds.append(client->fd);
    return fds;
}
