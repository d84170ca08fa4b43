#include "base/PrivateFile.h"

#include "base/ErrnoText.h"

#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

PrivateFile PrivateFile::Open(const QString &strPath, Mode mode)
{
    PrivateFile file;
    const QByteArray path = QFile::encodeName(strPath);
    const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (mode == Mode::Append ? O_APPEND : 0);
    // An existing file is looked at before it is emptied; a new one is made
    // by this call alone, so that no one can put one in its place between a
    // look and the open.
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 2; ++tries) {
        fd = ::open(path.constData(), flags);
        if (fd >= 0 || errno != ENOENT)
            break;
        fd = ::open(path.constData(), flags | O_CREAT | O_EXCL, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int error = errno;
        if (error == ENXIO) {
            file.blNoReader = true;
            return file;
        }
        struct stat link = {};
        if (error == ELOOP && ::lstat(path.constData(), &link) == 0 && S_ISLNK(link.st_mode))
            file.strProblem = QStringLiteral("'%1' is a symbolic link, which the till does not follow; give the file itself")
                                  .arg(strPath);
        else
            file.strProblem = QStringLiteral("cannot open '%1': %2").arg(strPath, ErrnoText(error));
        return file;
    }
    struct stat opened = {};
    struct stat folder = {};
    const QByteArray folderPath = QFile::encodeName(QFileInfo(strPath).absolutePath());
    if (::fstat(fd, &opened) == 0 && opened.st_uid != ::geteuid() && ::stat(folderPath.constData(), &folder) == 0
        && (folder.st_mode & S_ISVTX)) {
        ::close(fd);
        file.strProblem = QStringLiteral("'%1' belongs to another user (uid %2) in the shared folder %3, who could "
                                         "read it or put another file in its place; choose a path of your own")
                              .arg(strPath)
                              .arg(opened.st_uid)
                              .arg(QString::fromLocal8Bit(folderPath));
        return file;
    }
    if (mode == Mode::Truncate && S_ISREG(opened.st_mode) && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        file.strProblem = QStringLiteral("cannot empty '%1': %2").arg(strPath, ErrnoText(error));
        return file;
    }
    file.fd = fd;
    return file;
}
