/*
 * Wraps the Linux calls behind a TCP server as free functions on plain descriptors, with no
 * connection state kept here. Listen opens the non-blocking listening socket, while the functions
 * for a connected descriptor set its options, query the kernel, drain its input or close it with a
 * reset. Results of setsockopt are ignored, so a socket may run on with the kernel's defaults,
 * whereas Listen hands errno back through a parameter. The error functions turn errno values into
 * texts or QAbstractSocket kinds.
 */
#include "outputs/ServerSocket.h"

#include "base/ErrnoText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

void SetOption(int fd, int level, int name, int value)
{
    ::setsockopt(fd, level, name, &value, sizeof value);
}

} // namespace

namespace ServerSocket {

QString SocketErrorText(int error)
{
    switch (error) {
    case EADDRINUSE:
        return QStringLiteral("The bound address is already in use");
    case EACCES:
        return QStringLiteral("The address is protected");
    case EADDRNOTAVAIL:
        return QStringLiteral("The address is not available");
    default:
        return ErrnoText(error);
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
        return ErrnoText(error);
    }
}

// Reading SO_ERROR also clears it, so a second call gives 0 unless a new error has come up; keep
// the result if it is needed twice.
int PendingError(int fd)
{
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    return error;
}

int Unacknowledged(int fd)
{
    int bytes = 0;
    return ::ioctl(fd, SIOCOUTQ, &bytes) == 0 ? bytes : 0;
}

void ConfigureClient(int fd)
{
    // Every text leaves at once, however small: with Nagle's algorithm the
    // item line right behind a start line would wait for the client's
    // acknowledgement.
    SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    // A client whose machine vanished is noticed and dropped.
    SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    // An idle peer is given up after 60 s plus 6 probes 10 s apart, 120 s in all, which equals
    // UserTimeoutMs. On Linux TCP_USER_TIMEOUT overrides the probe count, so change these values
    // together.
    SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, KeepAliveIdleSecs);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, KeepAliveIntervalSecs);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, KeepAliveProbes);
    SetOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, UserTimeoutMs);
    SetOption(fd, SOL_SOCKET, SO_SNDBUF, SendBufferBytes);
}

void CloseWithReset(int fd)
{
    // Must come before the close: afterwards the descriptor number may already belong to something
    // else.
    ResetOnClose(fd);
    ::close(fd);
}

void ResetOnClose(int fd)
{
    // Lingering switched on with a time of zero seconds: close then drops unsent data and sends
    // RST in place of FIN.
    const linger abrupt{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
}

// The limit must be above zero; otherwise nothing is read and the 0 returned looks like the end of
// stream.
qint64 Discard(int fd, qint64 limit)
{
    static char sink[65536];
    qint64 total = 0;
    while (total < limit) {
        // The last read is cut to what the limit leaves: with a limit of 100000 the calls ask for
        // at most 65536 and then 34464 bytes.
        const ssize_t got = ::recv(fd, sink, size_t(std::min<qint64>(sizeof sink, limit - total)), MSG_DONTWAIT);
        if (got > 0) {
            total += got;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // Bytes already read are reported first; the end of stream or EAGAIN shows up again on the
        // next call. Other errors return -1 even after some bytes.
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
    // A dual-stack listener sees IPv4 clients this way; the last four of the sixteen bytes, from
    // index 12, are the IPv4 address.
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

int Listen(const QHostAddress &address, quint16 Port, int Backlog, quint16 &BoundPort, int &Error)
{
    sockaddr_storage local{};
    socklen_t size = 0;
    bool dualStack = false;
    if (address == QHostAddress::Any || address.protocol() == QAbstractSocket::IPv6Protocol
        || address == QHostAddress::AnyIPv6) {
        auto &v6 = reinterpret_cast<sockaddr_in6 &>(local);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(Port);
        // For the two wildcard addresses sin6_addr stays zero from the initialisation, which is
        // IPv6's "any".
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
        v4.sin_port = htons(Port);
        v4.sin_addr.s_addr = htonl(address == QHostAddress::AnyIPv4 ? INADDR_ANY : address.toIPv4Address());
        size = sizeof v4;
    }
    int fd = ::socket(local.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 && dualStack && errno == EAFNOSUPPORT) {
        // A machine without IPv6: every IPv4 address alone.
        local = {};
        // sockaddr_in lies over the same bytes, hence the clearing first. The family now reads
        // AF_INET, so the IPV6_V6ONLY step below is skipped.
        auto &v4 = reinterpret_cast<sockaddr_in &>(local);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(Port);
        v4.sin_addr.s_addr = htonl(INADDR_ANY);
        size = sizeof v4;
        dualStack = false;
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (fd < 0) {
        Error = errno;
        return -1;
    }
    // A till started again right after another may bind while the old
    // connections wait out their last state.
    SetOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    // Set both ways because the system's default can differ, and before bind, after which it can
    // no longer change.
    if (local.ss_family == AF_INET6)
        SetOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, dualStack ? 0 : 1);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), size) != 0 || ::listen(fd, Backlog) != 0) {
        // Saved before close, which may overwrite errno.
        Error = errno;
        ::close(fd);
        return -1;
    }
    // With Port 0 the kernel picks a free port, so the number is asked back from the socket.
    sockaddr_storage bound{};
    socklen_t boundSize = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &boundSize);
    BoundPort = PeerPort(bound);
    return fd;
}

} // namespace ServerSocket
