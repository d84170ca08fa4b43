#include "app/Launch.h"

#include "app/Startup.h"
#include "base/DescriptorBudget.h"
#include "base/Diagnostic.h"
#include "base/ErrnoText.h"
#include "base/ExitStatus.h"
#include "drive/ControlChannel.h"

#include <QFileInfo>
#include <QLibrary>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace {

// Standard output takes the whole text, or the till says why not.
std::optional<Failure> Print(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size());
    if (std::fflush(stdout) == 0 && written)
        return std::nullopt;
    return Fail(FailedStatus, QStringLiteral("cannot write to standard output: ") + ErrnoText(errno));
}

// The window's till, from the module beside the executable. A build or an
// install without it cannot show a window, and says so.
int RunWindow(const CommandLine &line, int &argc, char **argv)
{
    // /proc/self/exe, as Qt's applicationDirPath reads it, before there is
    // an application object to ask.
    const QString folder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    QLibrary module(folder + QStringLiteral("/" TILVARA_WINDOW_MODULE));
    const auto run = module.load() ? reinterpret_cast<RunWindowFn>(module.resolve(TILVARA_WINDOW_RUN)) : nullptr;
    if (!run)
        return Said(Fail(FailedStatus, QStringLiteral("cannot load the window: %1").arg(module.errorString())));
    // Kept loaded: the till's end runs from an exit handler that is in it.
    return run(&line, &argc, argv);
}

} // namespace

int Said(const Failure &failure)
{
    WriteDiagnosticLine(failure.strLine);
    return failure.Status;
}

int Leave(const CommandLine &line)
{
    if (line.failure)
        return Said(*line.failure);
    if (const std::optional<Failure> failure = Print(*line.output))
        return Said(*failure);
    return 0;
}

bool IsClient(const CommandLine &line)
{
    return !line.options.drive.sendActions.isEmpty() || line.options.drive.blWaitReady;
}

int RunClient(const CommandLine &line)
{
    DescriptorBudget::RaiseLimit();
    // A standard error that nobody reads any more must not end the client
    // at its first diagnostic line; the write just fails.
    ::signal(SIGPIPE, SIG_IGN);
    // No application object: the client waits on its one socket itself, and
    // Qt's would read the whole locale and make an event loop for nothing.
    return SendActions(line.options.drive.sendActions, line.options.drive.TimeoutMs);
}

int Launch(int &argc, char **argv)
{
    // Read before anything else, so that --help, --version, a bad value and
    // a bad script need no display, and read once: the window's module takes
    // what was read.
    const CommandLine line = ReadCommandLine(DecodeArguments(argc, argv));
    const int code = !line.Run() ? Leave(line) : IsClient(line) ? RunClient(line) : RunWindow(line, argc, argv);
    // What this side said reaches standard error if it can; the window's
    // till has its own writer, which it drains itself.
    WaitForDiagnostics(QDeadlineTimer(DiagnosticsDrainMs));
    return code;
}
