#include "pos/Diagnostic.h"

#include <cstdio>

namespace {

struct Echo
{
    const void *owner = nullptr;
    std::function<void(const QString &)> write;
    bool writing = false;
};

// At namespace scope, not in a function: it is made before main, so that it
// outlives whatever runs at exit (the till's end may write a line then).
Echo echo;

Echo &TheEcho()
{
    return echo;
}

} // namespace

void WriteDiagnostic(const QString &strLine)
{
    WriteDiagnosticLine(QStringLiteral("tilvara: ") + strLine);
}

void WriteDiagnosticLine(const QString &strLine)
{
    const QByteArray line = (strLine + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    Echo &echo = TheEcho();
    if (echo.write && !echo.writing) {
        echo.writing = true;
        echo.write(strLine);
        echo.writing = false;
    }
}

void SetDiagnosticEcho(const void *owner, std::function<void(const QString &)> echo)
{
    TheEcho().owner = owner;
    TheEcho().write = std::move(echo);
}

void ClearDiagnosticEcho(const void *owner)
{
    if (TheEcho().owner == owner)
        TheEcho() = Echo();
}
