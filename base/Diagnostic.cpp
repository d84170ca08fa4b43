#include "base/Diagnostic.h"

#include "base/LineWriter.h"

#include <atomic>
#include <mutex>

#include <unistd.h>

namespace {

// Whether the writer (and its thread) was ever made: a program that said
// nothing has nothing to wait for, and starts no thread at its end.
std::atomic<bool> writerMade{false};

LineWriter &StandardError()
{
    // Never destroyed: other threads, and exit handlers, may still write.
    static LineWriter *writer = [] {
        auto *made = new LineWriter(STDERR_FILENO, false, QStringLiteral("standard error"),
                                    {{}, [](qint64 Lost) {
                                         return "tilvara: " + QByteArray::number(Lost)
                                                + " lines lost: standard error did not take them in time\n";
                                     }});
        writerMade = true;
        return made;
    }();
    return *writer;
}

struct Echo
{
    const void *owner = nullptr;
    std::function<void(const QString &)> write;
};

// At namespace scope, not in a function: they are made before main, so that
// they outlive whatever runs at exit (the till's end may write a line then).
// A writer's thread may say something too, hence the lock.
std::mutex echoLock;
Echo echo;
// A line the echo itself writes does not come back to it.
thread_local bool echoing = false;

} // namespace

void WriteDiagnostic(const QString &strLine)
{
    WriteDiagnosticLine(QStringLiteral("tilvara: ") + strLine);
}

void WriteDiagnosticLine(const QString &strLine)
{
    WriteStandardError(strLine + QLatin1Char('\n'));
    if (echoing)
        return;
    const std::lock_guard<std::mutex> lock(echoLock);
    if (echo.write) {
        echoing = true;
        echo.write(strLine);
        echoing = false;
    }
}

void WriteStandardError(const QString &strText)
{
    if (!strText.isEmpty())
        StandardError().Write(strText.toLocal8Bit());
}

bool WaitForDiagnostics(QDeadlineTimer deadline)
{
    return !writerMade || StandardError().WaitWritten(deadline);
}

void SetDiagnosticEcho(const void *owner, std::function<void(const QString &)> write)
{
    const std::lock_guard<std::mutex> lock(echoLock);
    echo.owner = owner;
    echo.write = std::move(write);
}

void ClearDiagnosticEcho(const void *owner)
{
    const std::lock_guard<std::mutex> lock(echoLock);
    if (echo.owner == owner)
        echo = Echo();
}
