#include "drive/ControlChannel.h"

#include "base/Diagnostic.h"
#include "base/ErrnoText.h"
#include "base/ExitStatus.h"
#include "drive/ControlClient.h"
#include "drive/ControlPath.h"
#include "drive/TillDriver.h"

#include <QFile>
#include <QLocalSocket>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// How long the client waits for the till to take and answer one action
// (a wait action may take up to an hour).
constexpr int AnswerMs = 3700 * 1000;
// How long the channel leaves a client waiting when the till has no
// descriptor left for it.
constexpr int AcceptRetryMs = 100;
// How often --send looks again for a till that is starting.
constexpr int ConnectRetryMs = 10;


} // namespace

ControlChannel::ControlChannel(const ControlLanes &lanes, QObject *parent)
    : QObject(parent)
    , lanes(lanes)
{
}

ControlChannel::~ControlChannel()
{
    // The socket goes before the lock, so that a till that takes the lock
    // next never finds this one's socket.
    if (listenDescriptor >= 0) {
        ::unlink(QFile::encodeName(strPath).constData());
        ::close(listenDescriptor);
    }
    if (lockDescriptor >= 0)
        ::close(lockDescriptor);
}

bool ControlChannel::Listen(QString &strError)
{
    strPath = ControlSocketPath(true, strError);
    if (strPath.isEmpty()) {
        strError = QStringLiteral("--control: ") + strError;
        return false;
    }
    const QByteArray path = QFile::encodeName(strPath);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path) {
        strError = QStringLiteral("--control: the socket's path %1 is longer than %2 bytes")
                       .arg(strPath)
                       .arg(sizeof address.sun_path - 1);
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

    // The lock is taken before anything of the socket is touched: of two
    // tills started together, one holds the path and the other is refused.
    const QByteArray lockPath = path + ".lock";
    lockDescriptor = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockDescriptor < 0) {
        strError = QStringLiteral("--control: cannot open the lock %1: %2").arg(QFile::decodeName(lockPath), ErrnoText(errno));
        return false;
    }
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(lockDescriptor, F_SETLK, &lock) != 0) {
        const int error = errno;
        if (error != EAGAIN && error != EACCES) {
            strError = QStringLiteral("--control: cannot lock %1: %2").arg(QFile::decodeName(lockPath), ErrnoText(error));
            return false;
        }
        struct flock holder = {};
        holder.l_type = F_WRLCK;
        holder.l_whence = SEEK_SET;
        const bool known = ::fcntl(lockDescriptor, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK && holder.l_pid > 0;
        strError = known ? QStringLiteral("--control: another till (pid %1) already holds the control channel on %2")
                               .arg(holder.l_pid)
                               .arg(strPath)
                         : QStringLiteral("--control: another till already holds the control channel on %1").arg(strPath);
        return false;
    }

    // With the lock held, a socket left at the path is one that a till which
    // died left behind.
    ::unlink(path.constData());
    listenDescriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenDescriptor < 0 || ::bind(listenDescriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::chmod(path.constData(), 0600) != 0 || ::listen(listenDescriptor, SOMAXCONN) != 0) {
        strError = QStringLiteral("--control: cannot listen on %1: %2").arg(strPath, ErrnoText(errno));
        return false;
    }
    incoming = new QSocketNotifier(listenDescriptor, QSocketNotifier::Read, this);
    connect(incoming, &QSocketNotifier::activated, this, &ControlChannel::Accept);
    WriteDiagnostic(QStringLiteral("control channel on %1 (tilvara --send ACTION, or any client of a Unix socket)").arg(strPath));
    return true;
}

void ControlChannel::Accept()
{
    for (;;) {
        const int client = ::accept4(listenDescriptor, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            // With no descriptor left, the connection stays waiting in the
            // kernel; the till looks again shortly instead of spinning on it.
            if (errno == EMFILE || errno == ENFILE) {
                incoming->setEnabled(false);
                QTimer::singleShot(AcceptRetryMs, incoming, [this] { incoming->setEnabled(true); });
            }
            return;
        }
        new ControlClient(client, lanes, this);
    }
}

int SendActions(const QStringList &actions, int TimeoutMs)
{
    const QString option = actions.isEmpty() ? QStringLiteral("--wait-ready: ") : QStringLiteral("--send: ");
    // A till that is starting has no socket yet, or one that does not
    // listen yet: it is asked again until the bound.
    QDeadlineTimer deadline(TimeoutMs);
    QString strError;
    QString name;
    QLocalSocket socket;
    for (;;) {
        // A place that is not private stays so: no waiting for it.
        name = ControlSocketPath(false, strError);
        if (name.isEmpty()) {
            WriteDiagnostic(option + strError);
            return FailedStatus;
        }
        socket.connectToServer(name);
        if (socket.waitForConnected(int(std::max<qint64>(deadline.remainingTime(), 0))))
            break;
        socket.abort();
        if (deadline.hasExpired()) {
            WriteDiagnostic(option + QStringLiteral("no till answered on %1 within %2 s (start one with --control; "
                                                    "--timeout waits longer)")
                                         .arg(name)
                                         .arg(TimeoutMs / 1000.0));
            return FailedStatus;
        }
        QThread::msleep(std::min<qint64>(ConnectRetryMs, std::max<qint64>(deadline.remainingTime(), 0)));
    }
    // Actions go only to a till of the user's own.
    struct ucred peer = {};
    socklen_t length = sizeof peer;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        WriteDiagnostic(QStringLiteral("--send: cannot tell who serves %1: %2; nothing sent").arg(name, ErrnoText(errno)));
        return FailedStatus;
    }
    if (peer.uid != ::geteuid()) {
        WriteDiagnostic(QStringLiteral("--send: the socket %1 is served by user %2, not by user %3; nothing sent")
                            .arg(name)
                            .arg(peer.uid)
                            .arg(::geteuid()));
        return FailedStatus;
    }
    for (const QString &action : actions) {
        socket.write(action.toUtf8() + '\n');
        socket.flush();
        while (!socket.canReadLine()) {
            if (!socket.waitForReadyRead(AnswerMs)) {
                WriteDiagnostic(QStringLiteral("--send: the till closed the channel without answering"));
                return FailedStatus;
            }
        }
        const QByteArray answer = socket.readLine();
        std::fwrite(answer.constData(), 1, size_t(answer.size()), stdout);
        std::fflush(stdout);
        if (answer.startsWith("refused: "))
            return RefusedStatus;
        if (answer.startsWith("error: "))
            return BadCommandLine;
        if (answer != "ok\n")
            return FailedStatus;
    }
    return 0;
}
