#include "app/Startup.h"

#include "app/CommandLine.h"
#include "app/MainWindow.h"
#include "resources/Appearance.h"

#include <QApplication>
#include <QFontMetrics>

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

bool WarnIfNoFont()
{
    // Fontconfig's generic names stay listed with no font behind them; what
    // counts is whether the till's font can draw a letter.
    if (QFontMetrics(QApplication::font()).inFont(QLatin1Char('A')))
        return false;
    // Without any font the window is blank; the operator must learn why.
    std::fputs("tilvara: no font found; install the package fonts-dejavu-core\n", stderr);
    std::fflush(stderr);
    return true;
}

int RunTill(int &argc, char **argv, const std::function<void(MainWindow &)> &started)
{
    // Read before the application object, so that --help, --version and a
    // bad value need no display.
    CommandLine line = ReadCommandLine(Arguments(argc, argv));
    if (!line.Run() && !line.blUnknownOption)
        return Leave(line);

    RaiseDescriptorLimit();
    // On a high-density screen Qt scales the whole window, which keeps its
    // 602 x 480 logical pixels; at 96 DPI the factor is 1.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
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
    WarnIfNoFont();
    MainWindow window(line.options.stream);
    window.show();
    if (started)
        started(window);
    const int code = app.exec();

    window.Shutdown(FinishMs);
    return code;
}
