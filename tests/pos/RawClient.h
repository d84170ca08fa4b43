#pragma once

// Bare loopback connections that a test handles by hand: clients that never
// read, that are reset, or that come by the thousand.

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// The local port of a connected descriptor.
inline quint16 LocalPort(int fd)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    return ntohs(address.sin_port);
}

// A blocking connect to 127.0.0.1:port; receiveBuffer > 0 shrinks the
// client's receive window. Returns the descriptor, or -1.
inline int RawConnect(quint16 port, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Closes with a reset (RST) instead of an orderly end of stream.
inline void Reset(int fd)
{
    const linger abrupt{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
    ::close(fd);
}

// Appends whatever has arrived, without waiting.
inline void ReadAvailable(int fd, QByteArray &into)
{
    char chunk[65536];
    ssize_t got;
    while ((got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
        into.append(chunk, int(got));
}

// How many of the connections the other end has closed.
inline int EndedCount(const std::vector<int> &fds)
{
    std::vector<pollfd> polls;
    for (int fd : fds)
        polls.push_back({fd, POLLRDHUP, 0});
    ::poll(polls.data(), polls.size(), 0);
    int ended = 0;
    for (const pollfd &p : polls)
        ended += (p.revents & (POLLRDHUP | POLLHUP)) != 0;
    return ended;
}

// Reads what has arrived on every connection, appending it to into (one
// buffer per descriptor), and tells whether all of them have seen end of
// stream. A client that never read sees the end only after everything
// before it.
inline bool ReadToEnd(const std::vector<int> &fds, std::vector<QByteArray> &into)
{
    into.resize(fds.size());
    int open = 0;
    for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i] < 0)
            continue;
        ++open;
        ReadAvailable(fds[i], into[i]);
    }
    return EndedCount(fds) == open;
}

// Connections closed when the test ends, whichever way it ends; a test that
// closes one itself takes it out with Take.
struct RawSockets {
    RawSockets() = default;
    RawSockets(const RawSockets &) = delete;
    RawSockets &operator=(const RawSockets &) = delete;
    ~RawSockets()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    int Take(size_t i) { return std::exchange(fds[i], -1); }
    std::vector<int> fds;
};

// How a stream has ended, as its reader saw it: a reset must tell a client
// that it did not get everything.
enum class StreamEnd { Open, Clean, Reset };

// One connection read by hand; Pump takes what has arrived without waiting
// and remembers the end once seen (the kernel reports it only once).
struct RawReader {
    explicit RawReader(int fd)
        : fd(fd)
    {
    }
    bool Pump()
    {
        char chunk[65536];
        while (end == StreamEnd::Open) {
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got > 0)
                received.append(chunk, int(got));
            else if (got == 0)
                end = StreamEnd::Clean;
            else if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            else if (errno != EINTR)
                end = StreamEnd::Reset;
        }
        return end != StreamEnd::Open;
    }
    int fd;
    QByteArray received;
    StreamEnd end = StreamEnd::Open;
};

// Reads one connection to its end on a thread of its own, for a server that
// runs no event loop meanwhile in this thread. Join before looking.
class BackgroundReader
{
public:
    explicit BackgroundReader(int fd)
        : reader(fd)
        , thread([this] {
            while (!stop && !reader.Pump()) {
                pollfd p{reader.fd, POLLIN, 0};
                ::poll(&p, 1, 20);
            }
            finished = true;
        })
    {
    }
    ~BackgroundReader() { Join(); }
    BackgroundReader(const BackgroundReader &) = delete;
    BackgroundReader &operator=(const BackgroundReader &) = delete;

    // Waits for the end at most timeoutMs, then stops reading.
    const RawReader &Join(int timeoutMs = 20000)
    {
        for (int waited = 0; waited < timeoutMs && !finished; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
        if (thread.joinable())
            thread.join();
        return reader;
    }

private:
    RawReader reader;
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    std::thread thread;
};

// An option of a connection, as getsockopt reads it.
inline int SocketOption(int fd, int level, int name)
{
    int value = 0;
    socklen_t size = sizeof value;
    ::getsockopt(fd, level, name, &value, &size);
    return value;
}
