#include "app/Startup.h"

#include "app/CommandLine.h"
#include "app/MainWindow.h"
#include "app/ServiceNotify.h"
#include "base/DescriptorBudget.h"
#include "base/Diagnostic.h"
#include "base/ExitStatus.h"
#include "base/SeededGenerator.h"
#include "drive/ControlChannel.h"
#include "drive/ControlPath.h"
#include "drive/Recorder.h"
#include "drive/TillDriver.h"
#include "lane/LaneHandle.h"
#include "lane/Store.h"
#include "outputs/StreamLog.h"
#include "panels/ItemPanel.h"
#include "pos/Catalogue.h"
#include "resources/Appearance.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The window whose end has not run yet, for the exit handler.
MainWindow *unfinished = nullptr;

// One bound for standard error's last lines, however many ways of ending
// pass here.
void DrainDiagnostics()
{
    static const QDeadlineTimer deadline(DiagnosticsDrainMs);
    WaitForDiagnostics(deadline);
}

void FinishUnfinished()
{
    if (MainWindow *window = std::exchange(unfinished, nullptr)) {
        NotifyStopping();
        window->Shutdown(FinishMs);
        DrainDiagnostics();
    }
}

// Qt's own warnings take the till's way to standard error, so that they
// never wait on it either.
void QtMessageToStandardError(QtMsgType type, const QMessageLogContext &context, const QString &strMessage)
{
    WriteStandardError(qFormatLogMessage(type, context, strMessage) + QLatin1Char('\n'));
    // Qt aborts the process right after a fatal message.
    if (type == QtFatalMsg)
        DrainDiagnostics();
}

QtMessageHandler qtMessages = nullptr;

// Qt says this just before it calls exit() when the display connection
// breaks. The end runs then, on the event loop's thread, while everything it
// uses still exists: at exit, whatever was made after the exit handler was
// installed is gone already.
void EndBeforeQtExits(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    qtMessages(type, context, message);
    if (message.startsWith(QLatin1String("The X11 connection broke")) && QCoreApplication::instance()
        && QThread::currentThread() == QCoreApplication::instance()->thread())
        FinishUnfinished();
}

// Ends the event loop once the main window has closed, even while the help
// window, a top-level window of its own, is still open.
class QuitOnClose : public QObject
{
public:
    explicit QuitOnClose(QWidget &window)
        : QObject(&window)
        , window(window)
    {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Looked at once the close is handled, in case it was refused.
        if (watched == &window && event->type() == QEvent::Close)
            QTimer::singleShot(0, this, [this] {
                if (!window.isVisible())
                    QCoreApplication::quit();
            });
        return false;
    }

private:
    QWidget &window;
};

int signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

// SIGTERM, SIGINT and SIGHUP end the event loop, as closing the window does,
// instead of the process: the handler only writes to a socket pair, which
// the event loop reads.
class QuitOnSignals
{
public:
    QuitOnSignals()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
            return;
        notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [] {
            char bytes[64];
            while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
            }
            QCoreApplication::quit();
        });
        struct sigaction action = {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            ::sigaction(signal, &action, nullptr);
    }

    ~QuitOnSignals()
    {
        // Signals from now on end the process as they would without the till
        // having caught them.
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            ::signal(signal, SIG_DFL);
        notifier.reset();
        for (int &fd : signalPipe)
            if (fd >= 0)
                ::close(std::exchange(fd, -1));
    }

private:
    std::unique_ptr<QSocketNotifier> notifier;
};

QStringList Arguments(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

int Leave(const CommandLine &line)
{
    if (!line.strOutput.isEmpty()) {
        const QByteArray bytes = line.strOutput.toLocal8Bit();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    }
    if (!line.strError.isEmpty())
        WriteDiagnosticLine(line.strError);
    return line.ExitCode;
}

// What the command line starts: a client of a running till, a till on Qt's
// offscreen platform (driven, with no display to show it on), the till, or
// nothing, for an operator with no display to see the window on.
enum class Mode { Send, Offscreen, Run, NoDisplay };

Mode ModeOf(const CommandLine &line)
{
    if (!line.options.drive.sendActions.isEmpty() || line.options.drive.blWaitReady)
        return Mode::Send;
    const bool platformGiven = std::any_of(line.qtOptions.cbegin(), line.qtOptions.cend(), [](const QString &option) {
        return option == QLatin1String("-platform") || option == QLatin1String("--platform");
    });
    if (!platformGiven && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return line.options.drive.Drives() ? Mode::Offscreen : Mode::NoDisplay;
    return Mode::Run;
}

int RunTillOnce(int &argc, char **argv, const std::function<void(MainWindow &)> &started);

// A store of lanes: no window, so no display and no widgets.
int RunStore(int &argc, char **argv, const TillOptions &options)
{
    QCoreApplication app(argc, argv);
    QString strError;
    if (!Store::DescriptorsSuffice(options.lanes.first(), options.lanes.size(), strError)) {
        WriteDiagnostic(strError);
        return FailedStatus;
    }
    Store store(options.lanes, options.drive, nullptr);
    const auto done = [] { QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit); };
    if (!store.Start(done, strError)) {
        store.Shutdown(0);
        // A log that cannot be opened has said why, and is the command
        // line's, as for one till; a lane that cannot start its driver is not.
        if (strError.isEmpty())
            return BadCommandLine;
        WriteDiagnostic(strError);
        return FailedStatus;
    }
    const StreamSettings &first = options.lanes.first();
    QString status = store.LaneCount() == 1 ? QStringLiteral("a store of 1 lane")
                                            : QStringLiteral("a store of %1 lanes").arg(store.LaneCount());
    if (first.blListen) {
        int deaf = 0;
        for (int k = 1; k <= store.LaneCount(); ++k)
            deaf += store.Lane(k).Serving() ? 0 : 1;
        status += store.LaneCount() == 1 ? QStringLiteral(", on port %1").arg(first.Port)
                                         : QStringLiteral(", on ports %1 to %2").arg(first.Port).arg(options.lanes.last().Port);
        status += deaf == 0 ? QStringLiteral(", all listening") : QStringLiteral(", %1 of them not listening").arg(deaf);
        WriteDiagnostic(deaf == 0 ? status : status + QStringLiteral(" (see above)"));
    } else {
        status += QStringLiteral(", not listening (--no-listen)");
    }
    QuitOnSignals endOnSignals;
    NotifyReady([&status] { return status; });
    const int code = app.exec();
    NotifyStopping();
    store.Shutdown(FinishMs);
    return code;
}

} // namespace

bool WarnIfNoFont()
{
    // Fontconfig's generic names stay listed with no font behind them; what
    // counts is whether the till's font can draw a letter.
    if (QFontMetrics(QApplication::font()).inFont(QLatin1Char('A')))
        return false;
    // Without any font the window is blank; the operator must learn why.
    WriteDiagnostic(QStringLiteral("no font found; install the package fonts-dejavu-core"));
    return true;
}

int RunTill(int &argc, char **argv, const std::function<void(MainWindow &)> &started)
{
    qInstallMessageHandler(QtMessageToStandardError);
    const int code = RunTillOnce(argc, argv, started);
    // However it ended, what it said reaches standard error if it can.
    DrainDiagnostics();
    return code;
}

namespace {

int RunTillOnce(int &argc, char **argv, const std::function<void(MainWindow &)> &started)
{
    // Read before the application object, so that --help, --version, a bad
    // value and a bad script need no display. Qt's own options are taken out
    // first and change nothing of what the till reads.
    const CommandLine line = ReadCommandLine(Arguments(argc, argv));
    if (!line.Run())
        return Leave(line);
    const TillOptions &options = line.options;

    DescriptorBudget::RaiseLimit();
    // A standard error that nobody reads any more must not end the till at
    // its first diagnostic line; the write just fails.
    ::signal(SIGPIPE, SIG_IGN);
    const Mode mode = ModeOf(line);
    if (mode == Mode::Send) {
        QCoreApplication client(argc, argv);
        return SendActions(options.drive.sendActions, options.drive.TimeoutMs);
    }
    if (!options.lanes.isEmpty())
        return RunStore(argc, argv, options);

    // The files named on the command line, each opened once by its owner,
    // before any window: one that cannot be opened ends the till as a bad
    // command line does.
    std::unique_ptr<StreamLog> log;
    if (!options.stream.strLogFile.isEmpty()) {
        log = std::make_unique<StreamLog>(nullptr, options.stream.strLogFile);
        if (!log->IsOpen())
            return BadCommandLine;
    }
    std::unique_ptr<Recorder> recorder;
    if (!options.drive.strRecord.isEmpty()) {
        recorder = std::make_unique<Recorder>(options.drive.strRecord);
        QString strError;
        if (!recorder->Open(strError)) {
            WriteDiagnostic(strError);
            return BadCommandLine;
        }
    }

    // After the files, whose problems are the command line's.
    if (mode == Mode::NoDisplay) {
        // Qt would abort, and tell the operator to reinstall it.
        WriteDiagnostic(QStringLiteral("no display to show the window on (DISPLAY is not set); run tilvara-headless "
                                       "for the till on a virtual display, or drive it without one with --script, "
                                       "--autopilot or --control"));
        return NoDisplayStatus;
    }
    if (mode == Mode::Offscreen) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        WriteDiagnostic(QStringLiteral("no display; the window runs offscreen, and the stream is the same"));
    }
    // On a high-density screen Qt scales the whole window, which keeps its
    // 602 x 480 logical pixels; at 96 DPI the factor is 1.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // Qt wants a runtime folder of the user's own and warns without one (as
    // for root, or in a container): the till's private folder serves, the
    // one the control channel uses then, so that --send still finds it.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        QString strUnused;
        const QString socket = ControlSocketPath(true, strUnused);
        if (!socket.isEmpty())
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(QFileInfo(socket).path()));
    }
    // The till draws nothing with OpenGL, and loading the X11 GL integration
    // (Mesa's drivers) is the larger part of its start-up. A user who wants it
    // can still set the variable.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    QApplication app(argc, argv);
    InstallAppearance(app);
    WarnIfNoFont();
    // Only now can the labels be measured: in the till's font and look.
    if (const QString misfit = CatalogueSource().isEmpty() ? QString() : ItemPanel::LabelMisfit(); !misfit.isEmpty()) {
        WriteDiagnosticLine(misfit);
        return BadCommandLine;
    }
    // Shown once the log is open, so that the log has it too.
    StreamSettings stream = options.stream;
    if (!stream.faults.rules.isEmpty() && !options.blFaultSeedGiven) {
        stream.faults.Seed = SeededGenerator::NewSeed();
        WriteDiagnostic(QStringLiteral("fault seed %1 (repeat these faults with --fault-seed %1)").arg(stream.faults.Seed));
    }
    MainWindow window(stream, log.get());
    if (recorder)
        recorder->Watch(window.Handle());
    // What drives the till besides the operator is ready before the window
    // shows; what cannot start ends the till before it ever appears.
    QString strError;
    // Closing the window ends the till the orderly way: the stream is
    // delivered to every client before the program exits.
    int endStatus = 0;
    const auto end = [&window, &endStatus](int Status) {
        endStatus = Status;
        window.close();
    };
    if (!StartDriving(window.Handle(), options.drive, end, strError, log.get())) {
        WriteDiagnostic(strError);
        return FailedStatus;
    }
    new QuitOnClose(window);
    QuitOnSignals endOnSignals;
    // Qt ends the process with exit() when the display connection breaks;
    // the stream is still ended then, as Qt says why, or else from the exit
    // handler.
    static const bool handlerInstalled = std::atexit(FinishUnfinished) == 0;
    Q_UNUSED(handlerInstalled);
    unfinished = &window;
    qtMessages = qInstallMessageHandler(EndBeforeQtExits);

    window.show();
    if (started)
        started(window);
    // Its ports listen and its control channel takes connections: whatever
    // waits for the till may go on.
    NotifyReady([&] {
        QString status = window.StreamStatus();
        if (options.drive.blControl) {
            QString strUnused;
            status += QStringLiteral("; control channel at ") + ControlSocketPath(false, strUnused);
        }
        return status;
    });
    const int executed = app.exec();
    // A script that stopped on a refusal ends the till with its own status.
    const int code = endStatus != 0 ? endStatus : executed;
    qInstallMessageHandler(qtMessages);

    // The help window and the About box go with the main window.
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *widget : windows)
        widget->hide();
    FinishUnfinished();
    if (recorder) {
        // Within the end's bound: the recording's lines are on their way
        // long before, unless its file does not take them.
        const qint64 lost = recorder->Finish(QDeadlineTimer(RecordDrainMs));
        if (lost > 0) {
            WriteDiagnostic(QStringLiteral("--record: %1 lines of the recording were lost; '%2' is incomplete")
                                .arg(lost)
                                .arg(recorder->Path()));
            return code == 0 ? RecordingIncomplete : code;
        }
    }
    return code;
}

} // namespace
