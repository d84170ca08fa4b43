#include "tests/shared/StderrCapture.h"

#include "base/Diagnostic.h"

#include <cstdio>
#include <unistd.h>

StderrCapture::StderrCapture()
{
    file.open();
    // The till's lines go out on a thread of their own: what was said before
    // is not caught, what is said while it lives is.
    WaitForDiagnostics(QDeadlineTimer(10000));
    std::fflush(stderr);
    saved = ::dup(STDERR_FILENO);
    ::dup2(file.handle(), STDERR_FILENO);
}

StderrCapture::~StderrCapture()
{
    WaitForDiagnostics(QDeadlineTimer(10000));
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    file.seek(0);
    const QByteArray text = file.readAll();
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
}

QStringList StderrCapture::Lines()
{
    WaitForDiagnostics(QDeadlineTimer(10000));
    std::fflush(stderr);
    file.seek(0);
    QStringList lines = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}
