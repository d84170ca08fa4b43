#include "app/Startup.h"

#include "app/Appearance.h"
#include "app/MainWindow.h"
#include "pos/TCPOutput.h"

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
    QApplication app(argc, argv);
    InstallAppearance(app);
    MainWindow window;
    window.show();
    if (started)
        started(window);
    const int code = app.exec();

    // Calls the event loop still had queued run first, so that nothing meant
    // for the stream is left behind; then every client gets the rest.
    QCoreApplication::sendPostedEvents();
    const auto outputs = window.findChildren<TCPOutput *>();
    for (TCPOutput *output : outputs)
        output->Finish(FinishMs);
    return code;
}
