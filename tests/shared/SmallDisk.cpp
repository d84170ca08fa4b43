#include "tests/shared/SmallDisk.h"

#include "base/ErrnoText.h"

#include <QFile>

#include <cerrno>

#include <sched.h>
#include <sys/mount.h>

namespace {

// Whether the root folder is a mount point of this process's view: in a
// chroot it is not, and a private mount namespace cannot be set up there.
bool RootIsMounted()
{
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4 && fields[4] == "/")
            return true;
    }
    return false;
}

} // namespace

SmallDisk::SmallDisk()
{
    if (!RootIsMounted()) {
        problem = QStringLiteral("the root folder is no mount point here (a chroot?), so no private mount namespace can "
                                 "hold a small tmpfs");
        return;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
        problem = QStringLiteral("needs root (or CAP_SYS_ADMIN) to mount a small tmpfs in a private mount namespace");
        return;
    }
    // Mounts made from now on stay in this namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount("tmpfs", QFile::encodeName(folder.path()).constData(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
        problem = QStringLiteral("cannot mount a tmpfs: %1").arg(ErrnoText(errno));
        return;
    }
    path = folder.path();
}

SmallDisk::~SmallDisk()
{
    if (!path.isEmpty())
        ::umount(QFile::encodeName(path).constData());
}
