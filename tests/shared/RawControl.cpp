/*
 * Talks to a Unix domain socket as a client through bare system calls. Connect comes first;
 * sending and reading then use the one descriptor, which the destructor closes if the test has
 * not.
 */
#include "tests/shared/RawControl.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

RawControl::~RawControl()
{
    Close();
}

bool RawControl::Connect(const QString &path)
{
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // The path must leave room for the terminating zero, which the zeroed structure supplies.
    if (size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    QElapsedTimer waited;
    waited.start();
    // Retries for up to 20 seconds, with a new socket for each try, while the server may still be
    // starting.
    while (waited.elapsed() < 20000) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            return true;
        ::close(fd);
        fd = -1;
        QTest::qWait(50);
    }
    return false;
}

bool RawControl::Send(const QByteArray &bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        // A send may take just part of the bytes, so the loop goes on from there. MSG_NOSIGNAL
        // turns a closed peer into an error instead of a SIGPIPE that would end the test.
        const ssize_t sent = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        done += sent;
    }
    return true;
}

bool RawControl::Read(QByteArray &received, int lines, bool blResetEnds, int msecs)
{
    QElapsedTimer waited;
    waited.start();
    // Line ends already in the buffer count: with one there and lines at 2, one more is enough. A
    // negative count reads on to the end of the stream.
    while ((lines < 0 || received.count('\n') < lines) && waited.elapsed() < msecs) {
        struct pollfd ready = {fd, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        char bytes[4096];
        const ssize_t got = ::recv(fd, bytes, sizeof bytes, 0);
        // An end of stream is success only when it was asked for; a reset counts as one if the
        // caller allows it.
        if (got <= 0)
            return lines < 0 && (got == 0 || (blResetEnds && errno == ECONNRESET));
        received.append(bytes, int(got));
    }
    return lines >= 0 && received.count('\n') >= lines;
}

QByteArray RawControl::Arrived()
{
    QByteArray arrived;
    char bytes[4096];
    ssize_t got;
    while ((got = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT)) > 0)
        arrived.append(bytes, int(got));
    return arrived;
}

void RawControl::Close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}
