#pragma once

// The server's plain socket work on Linux, apart from its event loop: error
// texts, a client connection's options, closing with a reset, the peer's
// address, and the listening socket, and the kernel's settings for the
// stream's connections, which the outbound targets share.

#include <QAbstractSocket>
#include <QHostAddress>
#include <QString>

#include <sys/socket.h>

namespace ServerSocket {

// Idle time before the first keep-alive probe, the time between probes
// and how many may go unanswered; unacknowledged data is given up after
// UserTimeoutMs. A vanished client leaves within about two minutes.
constexpr int KeepAliveIdleSecs = 60;
constexpr int KeepAliveIntervalSecs = 10;
constexpr int KeepAliveProbes = 6;
constexpr int UserTimeoutMs = 120000;

// Connections the kernel completes before the till takes them.
constexpr int Backlog = 4096;

// The kernel's send buffer for each client (SO_SNDBUF; the kernel doubles
// it for its own bookkeeping). Left to itself the kernel grows it up to
// tcp_wmem's maximum, megabytes, even for a client that never reads; the
// cap bounds what such a client costs the machine beside the till's own
// queue, and still carries any burst to a client that reads.
constexpr int SendBufferBytes = 64 * 1024;

// The text and the kind of a socket error, as Qt's sockets would give them.
QString SocketErrorText(int error);
QAbstractSocket::SocketError ErrnoKind(int error);
// Why a client left, for the log.
QString DisconnectReason(int error);
// The error waiting on a socket (SO_ERROR), 0 if none.
int PendingError(int fd);
// Bytes the kernel has not yet had acknowledged by the client, its end of
// stream included.
int Unacknowledged(int fd);

// A client connection as the stream wants it: every text leaves at once, a
// vanished client is noticed, and the kernel holds little for it.
void ConfigureClient(int fd);
// Closing with a reset instead of an end of stream: the client must be able
// to tell that it did not get everything.
void CloseWithReset(int fd);
// The socket's close, whenever it comes, is such a reset (SO_LINGER 0).
void ResetOnClose(int fd);
// Reads and throws away what has arrived, at most limit bytes. Returns the
// bytes read, 0 at the client's end of stream, -1 with errno set on error
// (EAGAIN once nothing more is there).
qint64 Discard(int fd, qint64 limit);

// "host:port", "[host]:port" for IPv6; an IPv4 address mapped into IPv6 is
// written as IPv4.
QString PeerAddress(const sockaddr_storage &address);
quint16 PeerPort(const sockaddr_storage &address);

// A non-blocking listening socket on the address and port (QHostAddress::Any:
// IPv6 and IPv4 together, or IPv4 alone on a machine without IPv6), with the
// given Backlog. Returns the descriptor and the port bound in BoundPort, or
// -1 with the errno value in Error.
int Listen(const QHostAddress &address, quint16 Port, int Backlog, quint16 &BoundPort, int &Error);

} // namespace ServerSocket
