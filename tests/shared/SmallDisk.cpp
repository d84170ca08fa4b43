#include "tests/shared/SmallDisk.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>

SmallDisk::SmallDisk()
{
    if (::unshare(CLONE_NEWNS) != 0) {
        problem = QStringLiteral("needs root (or CAP_SYS_ADMIN) to mount a small tmpfs in a private mount namespace");
        return;
    }
    // Mounts made from now on stay in this namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount("tmpfs", QFile::encodeName(folder.path()).constData(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
        problem = QStringLiteral("cannot mount a tmpfs: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    path = folder.path();
}

SmallDisk::~SmallDisk()
{
    if (!path.isEmpty())
        ::umount(QFile::encodeName(path).constData());
}
