#pragma once

// Catches what the process writes on standard error while it lives.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

class StderrCapture
{
public:
    StderrCapture()
    {
        file.open();
        std::fflush(stderr);
        saved = ::dup(STDERR_FILENO);
        ::dup2(file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { Restore(); }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Every line so far, without the line ends; the lines are also written
    // to the real standard error once the capture ends.
    QStringList Lines()
    {
        std::fflush(stderr);
        file.seek(0);
        const QString text = QString::fromLocal8Bit(file.readAll());
        QStringList lines = text.split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

private:
    void Restore()
    {
        if (saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        saved = -1;
        file.seek(0);
        const QByteArray text = file.readAll();
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    }

    QTemporaryFile file;
    int saved = -1;
};
