/*
 * Wraps plain socket calls for tests that hold many connections themselves. Descriptors belong to
 * the caller, who ends them with close() or the reset here. Reading and checking for the end do
 * not wait, so a test calls them repeatedly until the streams are complete.
 */
#include "tests/shared/RawClient.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

quint16 LocalPort(int fd)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    return ntohs(address.sin_port);
}

int RawConnect(quint16 port, int receiveBuffer)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Set before connect(), because the window scaling is settled in the handshake.
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        const int error = errno; // for the caller, past close()
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

void Reset(int fd)
{
    // Lingering switched on with a time of zero makes close() drop unsent data and send a reset.
    const linger abrupt{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
    ::close(fd);
}

void ReadAvailable(int fd, QByteArray &into)
{
    char chunk[65536];
    ssize_t got;
    while ((got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
        into.append(chunk, int(got));
}

int EndedCount(const std::vector<int> &fds)
{
    // poll() skips negative descriptors and reports no events for them, so they do not count as
    // ended.
    std::vector<pollfd> polls;
    for (int fd : fds)
        polls.push_back({fd, POLLRDHUP, 0});
    ::poll(polls.data(), polls.size(), 0);
    int ended = 0;
    for (const pollfd &p : polls)
        ended += (p.revents & (POLLRDHUP | POLLHUP)) != 0;
    return ended;
}

bool ReadToEnd(const std::vector<int> &fds, std::vector<QByteArray> &into)
{
    into.resize(fds.size());
    int open = 0;
    // Buffers keep the index of their descriptor, and a negative one is left out of both sides of
    // the final comparison.
    for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i] < 0)
            continue;
        ++open;
        ReadAvailable(fds[i], into[i]);
    }
    return EndedCount(fds) == open;
}
