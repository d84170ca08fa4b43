// The client of the control channel behind --send and --wait-ready: a plain
// socket and poll(), so that every wait, for the connection, for a write and
// for each answer, ends at its bound, whatever the till does.

#include "base/Diagnostic.h"
#include "base/ErrnoText.h"
#include "base/ExitStatus.h"
#include "drive/ActionAnswer.h"
#include "drive/ControlChannel.h"
#include "drive/ControlLanes.h"
#include "drive/ControlPath.h"
#include "drive/TillScript.h"

#include <QDeadlineTimer>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// How often --send looks again for a till that is starting.
constexpr int ConnectRetryMs = 10;
// The least time an answer is waited for: --timeout 0 asks not to wait for
// a till to start, not for an answer that cannot come in no time.
constexpr int LeastAnswerMs = 1000;

// The time a line's own wait asks for, at the speed of 1: its answer may be
// that much later than --timeout.
int WaitOf(const QString &strAction)
{
    TillSketch sketch;
    QVector<TillStep> steps;
    CompileAction(ControlLanes::WithoutLane(strAction), sketch, steps);
    int ms = 0;
    for (const TillStep &step : steps)
        ms += step.kind == TillStep::Wait ? step.Value : 0;
    return ms;
}

class Connection
{
public:
    ~Connection()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // Connects, retrying while the till starts, until the deadline. False
    // when no till took the connection.
    bool Open(const QString &strPath, QDeadlineTimer deadline)
    {
        const QByteArray path = QFile::encodeName(strPath);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (size_t(path.size()) >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        for (;;) {
            fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                return false;
            // A till that is starting has no socket yet, or one that does
            // not listen yet; one whose backlog is full says EAGAIN.
            if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
                return true;
            ::close(fd);
            fd = -1;
            if (deadline.hasExpired())
                return false;
            ::poll(nullptr, 0, int(std::min<qint64>(ConnectRetryMs, deadline.remainingTime())));
        }
    }

    // Writes the bytes whole before the deadline; false, with late set when
    // the deadline came first.
    bool Write(const QByteArray &bytes, QDeadlineTimer deadline)
    {
        qint64 done = 0;
        while (done < bytes.size()) {
            const ssize_t sent = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (sent >= 0) {
                done += sent;
                continue;
            }
            if ((errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || !Await(POLLOUT, deadline))
                return false;
        }
        return true;
    }

    // The next line, without its end; nothing when the till closed the
    // channel first, or with late set when the deadline came first.
    std::optional<QByteArray> ReadLine(QDeadlineTimer deadline)
    {
        for (;;) {
            const int end = input.indexOf('\n');
            if (end >= 0) {
                const QByteArray line = input.left(end);
                input.remove(0, end + 1);
                return line;
            }
            char chunk[4096];
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got > 0) {
                input.append(chunk, int(got));
                continue;
            }
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return std::nullopt;
            if (!Await(POLLIN, deadline))
                return std::nullopt;
        }
    }

    int fd = -1;
    // The last Write or ReadLine ended at its deadline.
    bool late = false;

private:
    bool Await(short events, QDeadlineTimer deadline)
    {
        struct pollfd wanted = {fd, events, 0};
        for (;;) {
            const qint64 left = deadline.remainingTime();
            if (left == 0) {
                late = true;
                return false;
            }
            const int ready = ::poll(&wanted, 1, int(std::min<qint64>(left < 0 ? 60000 : left, 60000)));
            if (ready > 0)
                return true;
            if (ready < 0 && errno != EINTR)
                return false;
        }
    }

    QByteArray input;
};

// Actions go only to a till of the user's own: why the one on the socket
// is not, or nothing.
QString StrangerServes(int Descriptor, const QString &strName)
{
    struct ucred peer = {};
    socklen_t length = sizeof peer;
    if (::getsockopt(Descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return QStringLiteral("cannot tell who serves %1: %2; nothing sent").arg(strName, ErrnoText(errno));
    if (peer.uid != ::geteuid())
        return QStringLiteral("the socket %1 is served by user %2, not by user %3; nothing sent")
            .arg(strName)
            .arg(peer.uid)
            .arg(::geteuid());
    return {};
}

} // namespace

int SendActions(const QStringList &actions, int TimeoutMs)
{
    const bool waitReady = actions.isEmpty();
    const QString option = waitReady ? QStringLiteral("--wait-ready: ") : QStringLiteral("--send: ");
    const QDeadlineTimer connecting(TimeoutMs);
    // --wait-ready's whole bound, from the start.
    const QDeadlineTimer ready(std::max(TimeoutMs, LeastAnswerMs));
    QString strError;
    // A place that is not private stays so: no waiting for it.
    const QString name = ControlSocketPath(false, strError);
    if (name.isEmpty()) {
        WriteDiagnostic(option + strError);
        return FailedStatus;
    }
    const QString noTill = option + QStringLiteral("no till answered on %1 within %2 s (start one with --control; "
                                                   "--timeout waits longer)")
                                        .arg(name)
                                        .arg(TimeoutMs / 1000.0);
    Connection connection;
    if (!connection.Open(name, connecting)) {
        WriteDiagnostic(noTill);
        return FailedStatus;
    }
    const QString stranger = StrangerServes(connection.fd, name);
    if (!stranger.isEmpty()) {
        WriteDiagnostic(option + stranger);
        return FailedStatus;
    }
    if (waitReady) {
        // A till is ready once it answers a line, within the one bound: a
        // blank line does nothing, and a stopped till takes the connection
        // but answers nothing.
        const std::optional<QByteArray> answer
            = connection.Write("\n", ready) ? connection.ReadLine(ready) : std::nullopt;
        const std::optional<ActionAnswer> read = answer ? ActionAnswer::Parse(*answer) : std::nullopt;
        if (read && read->kind == ActionAnswer::Done)
            return 0;
        WriteDiagnostic(noTill);
        return FailedStatus;
    }
    for (const QString &action : actions) {
        const qint64 answerMs = std::max(TimeoutMs, LeastAnswerMs) + qint64(WaitOf(action));
        const QDeadlineTimer answering(answerMs);
        const std::optional<QByteArray> answer
            = connection.Write(action.toUtf8() + '\n', answering) ? connection.ReadLine(answering) : std::nullopt;
        if (!answer && connection.late) {
            WriteDiagnostic(option + QStringLiteral("the till on %1 did not answer '%2' within %3 s (--timeout waits "
                                                    "longer)")
                                         .arg(name, action)
                                         .arg(answerMs / 1000.0));
            return FailedStatus;
        }
        if (!answer) {
            WriteDiagnostic(option + QStringLiteral("the till closed the channel without answering"));
            return FailedStatus;
        }
        const std::optional<ActionAnswer> read = ActionAnswer::Parse(*answer);
        std::fwrite(answer->constData(), 1, size_t(answer->size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        if (!read)
            return FailedStatus;
        if (read->kind == ActionAnswer::Refused)
            return RefusedStatus;
        if (read->kind == ActionAnswer::Error)
            return BadCommandLine;
    }
    return 0;
}
