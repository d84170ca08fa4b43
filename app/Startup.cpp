#include "app/Startup.h"

#include "app/CommandLine.h"
#include "app/MainWindow.h"
#include "resources/Appearance.h"

#include <QApplication>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace {

// How long the end of the stream may hold up the exit: long enough for any
// client that reads, short enough for the operator never to notice one that
// reads nothing.
constexpr int FinishMs = 1500;

QStringList Arguments(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

int Leave(const CommandLine &line)
{
    const QByteArray out = line.strOutput.toLocal8Bit();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
    if (!line.strError.isEmpty()) {
        const QByteArray error = (line.strError + QLatin1Char('\n')).toLocal8Bit();
        std::fwrite(error.constData(), 1, size_t(error.size()), stderr);
        std::fflush(stderr);
    }
    return line.ExitCode;
}

} // namespace

void RaiseDescriptorLimit()
{
#ifdef Q_OS_UNIX
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
}

int RunTill(int &argc, char **argv, const std::function<void(MainWindow &)> &started)
{
    // Read before the application object, so that --help, --version and a
    // bad value need no display.
    CommandLine line = ReadCommandLine(Arguments(argc, argv));
    if (!line.Run() && !line.blUnknownOption)
        return Leave(line);

    RaiseDescriptorLimit();
    // The till draws nothing with OpenGL, and loading the X11 GL integration
    // (Mesa's drivers) is the larger part of its start-up. A user who wants it
    // can still set the variable.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    QApplication app(argc, argv);
    if (line.blUnknownOption) {
        line = ReadCommandLine(QCoreApplication::arguments());
        if (!line.Run())
            return Leave(line);
    }
    InstallAppearance(app);
    MainWindow window(line.options.stream);
    window.show();
    if (started)
        started(window);
    const int code = app.exec();

    window.Shutdown(FinishMs);
    return code;
}
