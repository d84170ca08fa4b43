#include "drive/ControlChannel.h"

#include "base/Diagnostic.h"
#include "base/ErrnoText.h"
#include "base/ExitStatus.h"
#include "base/Failure.h"
#include "drive/ControlClient.h"
#include "drive/ControlPath.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// How long the channel leaves a client waiting when the till has no
// descriptor left for it.
constexpr int AcceptRetryMs = 100;

} // namespace

ControlChannel::ControlChannel(QObject *parent, const ControlLanes &lanes)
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

std::optional<Failure> ControlChannel::Listen()
{
    QString strWhy;
    strPath = ControlSocketPath(true, strWhy);
    if (strPath.isEmpty())
        return Fail(FailedStatus, QStringLiteral("--control: ") + strWhy);
    const QByteArray path = QFile::encodeName(strPath);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path) {
        return Fail(FailedStatus, QStringLiteral("--control: the socket's path %1 is longer than %2 bytes")
                       .arg(strPath)
                       .arg(sizeof address.sun_path - 1));
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

    // The lock is taken before anything of the socket is touched: of two
    // tills started together, one holds the path and the other is refused.
    const QByteArray lockPath = path + ".lock";
    lockDescriptor = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockDescriptor < 0) {
        return Fail(FailedStatus, QStringLiteral("--control: cannot open the lock %1: %2").arg(QFile::decodeName(lockPath), ErrnoText(errno)));
    }
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(lockDescriptor, F_SETLK, &lock) != 0) {
        const int error = errno;
        if (error != EAGAIN && error != EACCES) {
            return Fail(FailedStatus, QStringLiteral("--control: cannot lock %1: %2").arg(QFile::decodeName(lockPath), ErrnoText(error)));
        }
        struct flock holder = {};
        holder.l_type = F_WRLCK;
        holder.l_whence = SEEK_SET;
        const bool known = ::fcntl(lockDescriptor, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK && holder.l_pid > 0;
        return Fail(FailedStatus, known ? QStringLiteral("--control: another till (pid %1) already holds the control channel on %2")
                               .arg(holder.l_pid)
                               .arg(strPath)
                         : QStringLiteral("--control: another till already holds the control channel on %1").arg(strPath));
    }

    // With the lock held, a socket left at the path is one that a till which
    // died left behind.
    ::unlink(path.constData());
    listenDescriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenDescriptor < 0 || ::bind(listenDescriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::chmod(path.constData(), 0600) != 0 || ::listen(listenDescriptor, SOMAXCONN) != 0) {
        return Fail(FailedStatus, QStringLiteral("--control: cannot listen on %1: %2").arg(strPath, ErrnoText(errno)));
    }
    incoming = new QSocketNotifier(listenDescriptor, QSocketNotifier::Read, this);
    connect(incoming, &QSocketNotifier::activated, this, &ControlChannel::Accept);
    WriteDiagnostic(QStringLiteral("control channel on %1 (tilvara --send ACTION, or any client of a Unix socket)").arg(strPath));
    return std::nullopt;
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
        new ControlClient(this, client, lanes);
    }
}
