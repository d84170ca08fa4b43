#include "app/Startup.h"

#include "resources/Appearance.h"
#include "app/CommandLine.h"
#include "app/ControlChannel.h"
#include "app/MainWindow.h"
#include "app/TillDriver.h"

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

void WriteLine(FILE *to, const QString &strText)
{
    if (strText.isEmpty())
        return;
    const QByteArray bytes = strText.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

int Leave(const CommandLine &line)
{
    WriteLine(stdout, line.strOutput);
    WriteLine(stderr, line.strError.isEmpty() ? QString() : line.strError + QLatin1Char('\n'));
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
    // Read before the application object, so that --help, a bad value and a
    // bad script need no display.
    CommandLine line = ReadCommandLine(Arguments(argc, argv));
    if (!line.Run() && !line.blUnknownOption)
        return Leave(line);
    if (!line.options.drive.sendActions.isEmpty()) {
        QCoreApplication client(argc, argv);
        return SendActions(line.options.drive.sendActions);
    }
    UseOffscreenWithoutDisplay(line.options.drive);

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
    MainWindow window;
    // What drives the till besides the operator is ready before the window
    // shows; what cannot start ends the till before it ever appears.
    QString strError;
    if (!StartDriving(window, line.options.drive, strError)) {
        WriteLine(stderr, strError + QLatin1Char('\n'));
        return 1;
    }
    window.show();
    if (started)
        started(window);
    const int code = app.exec();

    window.Shutdown(FinishMs);
    return code;
}
