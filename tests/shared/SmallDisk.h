#pragma once

#include <QString>
#include <QTemporaryDir>

// A tmpfs of 64 KiB, mounted in a mount namespace of this process's own, so
// that only it and the processes it starts see it; it goes with the object.
// Making one needs root (or CAP_SYS_ADMIN).
class SmallDisk
{
public:
    SmallDisk();
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    // Where it is mounted; empty when it could not be made.
    const QString &Path() const { return path; }
    // Why it could not be made.
    const QString &Problem() const { return problem; }

private:
    QTemporaryDir folder;
    QString path;
    QString problem;
};
