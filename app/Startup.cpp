#include "app/Startup.h"

#include "resources/Appearance.h"
#include "app/MainWindow.h"

#include <QApplication>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace {

// How long the end of the stream may hold up the exit: long enough for any
// client that reads, short enough for the operator never to notice one that
// reads nothing.
constexpr int FinishMs = 1500;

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
    RaiseDescriptorLimit();
    // The till draws nothing with OpenGL, and loading the X11 GL integration
    // (Mesa's drivers) is the larger part of its start-up. A user who wants it
    // can still set the variable.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    QApplication app(argc, argv);
    InstallAppearance(app);
    MainWindow window;
    window.show();
    if (started)
        started(window);
    const int code = app.exec();

    window.Shutdown(FinishMs);
    return code;
}
