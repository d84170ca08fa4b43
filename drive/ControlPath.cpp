#include "drive/ControlPath.h"

#include "base/ErrnoText.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString SocketName = QStringLiteral("tilvara-control");


// Why the folder is not the user's private one, or an empty text.
QString NotPrivate(const QString &strFolder)
{
    struct stat status;
    if (::lstat(QFile::encodeName(strFolder).constData(), &status) != 0)
        return QStringLiteral("%1: %2").arg(strFolder, ErrnoText(errno));
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("%1 is a symbolic link").arg(strFolder);
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("%1 is not a folder").arg(strFolder);
    if (status.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to user %2, not to user %3").arg(strFolder).arg(status.st_uid).arg(::geteuid());
    if ((status.st_mode & 07777) != 0700)
        return QStringLiteral("%1 has mode %2, not 0700").arg(strFolder).arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

// Why others could move a folder out of this parent and put their own in
// its place, or an empty text: a parent they can write to must be sticky.
QString OpenToOthers(const QString &strParent)
{
    struct stat status;
    if (::stat(QFile::encodeName(strParent).constData(), &status) != 0)
        return QStringLiteral("%1: %2").arg(strParent, ErrnoText(errno));
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) && !(status.st_mode & S_ISVTX))
        return QStringLiteral("%1 can be written by others and is not sticky").arg(strParent);
    return {};
}

} // namespace

QString ControlSocketPath(bool blMake, QString &strError)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString runtimeReason = QStringLiteral("XDG_RUNTIME_DIR is not set");
    if (!runtime.isEmpty()) {
        runtimeReason = QDir::isAbsolutePath(runtime) ? NotPrivate(runtime)
                                                      : QStringLiteral("%1 is not an absolute path").arg(runtime);
        if (runtimeReason.isEmpty())
            return runtime + QLatin1Char('/') + SocketName;
        runtimeReason = QStringLiteral("XDG_RUNTIME_DIR is not usable: ") + runtimeReason;
    }

    const QString parent = QDir::tempPath();
    const QString folder = parent + QStringLiteral("/tilvara-%1").arg(::geteuid());
    const auto refuse = [&](const QString &strReason) {
        strError = QStringLiteral("no private folder for the control socket: %1, and %2").arg(runtimeReason, strReason);
        return QString();
    };
    if (const QString reason = OpenToOthers(parent); !reason.isEmpty())
        return refuse(reason);
    const QByteArray encoded = QFile::encodeName(folder);
    if (blMake && ::mkdir(encoded.constData(), 0700) == 0) {
        // Made here: the umask may have taken bits away, never added any.
        ::chmod(encoded.constData(), 0700);
    } else if (blMake && errno != EEXIST) {
        return refuse(QStringLiteral("%1 cannot be made: %2").arg(folder, ErrnoText(errno)));
    }
    struct stat status;
    // A missing folder is no refusal for a client: no till listens there.
    if (!blMake && ::lstat(encoded.constData(), &status) != 0 && errno == ENOENT)
        return folder + QLatin1Char('/') + SocketName;
    if (const QString reason = NotPrivate(folder); !reason.isEmpty())
        return refuse(reason);
    return folder + QLatin1Char('/') + SocketName;
}
