#include "app/Startup.h"

#include "app/CommandLine.h"
#include "app/Launch.h"
#include "app/MainWindow.h"
#include "app/Replay.h"
#include "app/ServiceNotify.h"
#include "base/DescriptorBudget.h"
#include "base/Diagnostic.h"
#include "base/ErrnoText.h"
#include "base/ExitStatus.h"
#include "base/SeededGenerator.h"
#include "base/TillId.h"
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
#include "web/WebServer.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <xcb/xcb.h>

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
        window->Shutdown(FinishWaitMs);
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

// What the command line starts: a till on Qt's offscreen platform (driven,
// with no display to show it on), the till, or
// nothing, for an operator with no display to see the window on.
enum class Mode { Offscreen, Run, NoDisplay };

// The display Qt would open: its -display option, else DISPLAY.
QByteArray DisplayName(const CommandLine &line)
{
    for (int i = 0; i + 1 < line.qtOptions.size(); ++i)
        if (line.qtOptions[i] == QLatin1String("-display") || line.qtOptions[i] == QLatin1String("--display"))
            return line.qtOptions[i + 1].toLocal8Bit();
    return qgetenv("DISPLAY");
}

// Why there is no display for the window, or nothing when Qt may open one.
// A display that no X server answers on is as missing as none: Qt would
// abort on it, and tell the operator to reinstall it.
// The look for an X server's answer, kept open until the window has its own
// connection: an X server whose last client goes resets, and refuses
// connections while it does (an Xvfb, as xvfb-run starts it), so a look
// closed before the window connects could make the window fail to.
class DisplayProbe
{
public:
    DisplayProbe() = default;
    DisplayProbe(const DisplayProbe &) = delete;
    DisplayProbe &operator=(const DisplayProbe &) = delete;
    ~DisplayProbe() { Close(); }

    bool Answers(const QByteArray &display)
    {
        Close();
        connection = xcb_connect(display.constData(), nullptr);
        return xcb_connection_has_error(connection) == 0;
    }
    void Close()
    {
        if (connection)
            xcb_disconnect(connection);
        connection = nullptr;
    }

private:
    xcb_connection_t *connection = nullptr;
};

std::optional<QString> MissingDisplay(const CommandLine &line, DisplayProbe &probe)
{
    const bool platformGiven = std::any_of(line.qtOptions.cbegin(), line.qtOptions.cend(), [](const QString &option) {
        return option == QLatin1String("-platform") || option == QLatin1String("--platform");
    });
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platformGiven || (!platform.isEmpty() && platform != "xcb"))
        return std::nullopt;
    const QByteArray display = DisplayName(line);
    if (display.isEmpty())
        return qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && platform.isEmpty()
            ? std::optional<QString>(QStringLiteral("DISPLAY is not set"))
            : std::nullopt;
    if (probe.Answers(display))
        return std::nullopt;
    return QStringLiteral("no X server answers on DISPLAY %1").arg(QString::fromLocal8Bit(display));
}

Mode ModeOf(const CommandLine &line, std::optional<QString> &missing, DisplayProbe &probe)
{
    missing = MissingDisplay(line, probe);
    if (missing)
        return line.options.drive.Drives() ? Mode::Offscreen : Mode::NoDisplay;
    return Mode::Run;
}

int RunTillOnce(const CommandLine &line, int &argc, char **argv, const std::function<void(MainWindow &)> &started);

// What a store says once its lanes are up.
QString StoreStatus(const Store &store, const TillOptions &options)
{
    const StreamSettings &first = options.lanes.first();
    QString status = store.LaneCount() == 1 ? QStringLiteral("a store of 1 lane")
                                            : QStringLiteral("a store of %1 lanes").arg(store.LaneCount());
    if (!first.blListen)
        return status + QStringLiteral(", not listening (--no-listen)");
    int deaf = 0;
    for (int k = 1; k <= store.LaneCount(); ++k)
        deaf += store.Lane(k).Serving() ? 0 : 1;
    status += store.LaneCount() == 1 ? QStringLiteral(", on port %1").arg(first.Port)
                                     : QStringLiteral(", on ports %1 to %2").arg(first.Port).arg(options.lanes.last().Port);
    status += deaf == 0 ? QStringLiteral(", all listening") : QStringLiteral(", %1 of them not listening").arg(deaf);
    WriteDiagnostic(deaf == 0 ? status : status + QStringLiteral(" (see above)"));
    return status;
}

// The id that every event of this run carries, said once when an output
// carries events, so that what receives them can be told whose they are.
void SayTillId(const TillOptions &options)
{
    const QVector<StreamSettings> lanes = options.lanes.isEmpty() ? QVector<StreamSettings>{options.stream} : options.lanes;
    const bool carried = options.web.blOn
        || std::any_of(lanes.begin(), lanes.end(),
                       [](const StreamSettings &lane) { return lane.mqtt.IsSet() || lane.EventsPort != 0; });
    if (carried)
        WriteDiagnostic(QStringLiteral("the events of this run carry till %1").arg(QString::fromLatin1(TillId())));
}

// The web pages of --web, watching the given lanes; none when not asked for.
std::optional<Failure> StartWeb(const WebSettings &settings, const QVector<POSController *> &lanes,
                                std::unique_ptr<WebServer> &web)
{
    if (!settings.blOn)
        return std::nullopt;
    web = std::make_unique<WebServer>(nullptr, settings, lanes);
    if (std::optional<Failure> failure = web->Listen())
        return failure;
    WriteDiagnostic(QStringLiteral("web pages at %1").arg(web->Url()));
    return std::nullopt;
}

// A store of lanes: no window, so no display and no widgets.
int RunStore(int &argc, char **argv, const TillOptions &options)
{
    QCoreApplication app(argc, argv);
    // Before anything listens: a till that can be reached ends the orderly
    // way on a signal, even one that comes while it is still starting.
    QuitOnSignals endOnSignals;
    if (const std::optional<Failure> failure = Store::CheckDescriptors(options.lanes.first(), options.lanes.size()))
        return Said(*failure);
    Store store(nullptr, options.lanes, options.drive);
    const auto done = [] { QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit); };
    if (const std::optional<Failure> failure = store.Start(done)) {
        store.Shutdown(0);
        return Said(*failure);
    }
    SayTillId(options);
    QVector<POSController *> lanes;
    for (int k = 1; k <= store.LaneCount(); ++k)
        lanes.append(&store.Lane(k).Controller());
    std::unique_ptr<WebServer> web;
    if (const std::optional<Failure> failure = StartWeb(options.web, lanes, web)) {
        store.Shutdown(0);
        return Said(*failure);
    }
    const QString status = StoreStatus(store, options);
    NotifyReady([&status] { return status; });
    const int code = app.exec();
    NotifyStopping();
    store.Shutdown(FinishWaitMs);
    if (web)
        web->Finish();
    return code;
}

} // namespace

namespace {

// The file of the till's font in its Debian package.
constexpr char DejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

} // namespace

bool WarnIfNoFont()
{
    // Fontconfig's generic names stay listed with no font behind them; what
    // counts is whether the till's font can draw a letter. At a size in
    // pixels, so that a screen that gives no density (a virtual one of a few
    // pixels) does not make a font of no size, which draws nothing either.
    QFont font = QApplication::font();
    font.setPixelSize(12);
    if (QFontMetrics(font).inFont(QLatin1Char('A')))
        return false;
    // Without any font the window is blank; the operator must learn why,
    // and a package that is installed already is not the reason.
    if (!QFile::exists(QString::fromLatin1(DejaVuSans))) {
        WriteDiagnostic(QStringLiteral("no font found; install the package fonts-dejavu-core"));
        return true;
    }
    const QString config = qEnvironmentVariable("FONTCONFIG_FILE");
    WriteDiagnostic(QStringLiteral("no font found: fontconfig%1 offers none, though fonts-dejavu-core is installed")
                        .arg(config.isEmpty() ? QStringLiteral(" (its configuration in /etc/fonts)")
                                              : QStringLiteral(", configured by FONTCONFIG_FILE=") + config + QLatin1Char(',')));
    return true;
}

bool WarnIfScreenTooSmall()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    const QSize size = screen->size();
    if (size.width() >= MainWindow::Size.width() && size.height() >= MainWindow::Size.height())
        return false;
    WriteDiagnostic(QStringLiteral("the screen is %1 x %2, too small for the window's %3 x %4: part of it cannot be seen")
                        .arg(size.width())
                        .arg(size.height())
                        .arg(MainWindow::Size.width())
                        .arg(MainWindow::Size.height()));
    return true;
}

int RunTill(int &argc, char **argv, const std::function<void(MainWindow &)> &started)
{
    const CommandLine line = ReadCommandLine(DecodeArguments(argc, argv));
    return RunReadTill(line, argc, argv, started);
}

int RunReadTill(const CommandLine &line, int &argc, char **argv, const std::function<void(MainWindow &)> &started)
{
    qInstallMessageHandler(QtMessageToStandardError);
    const int code = RunTillOnce(line, argc, argv, started);
    // However it ended, what it said reaches standard error if it can.
    DrainDiagnostics();
    return code;
}

namespace {

// The files named on the command line, each opened once by its owner,
// before any window: one that cannot be opened ends the till as a bad
// command line does.
struct NamedFiles {
    std::unique_ptr<StreamLog> log;
    std::unique_ptr<Recorder> recorder;
};

std::optional<Failure> OpenFiles(const TillOptions &options, NamedFiles &files)
{
    if (!options.stream.strLogFile.isEmpty()) {
        files.log = std::make_unique<StreamLog>(nullptr, options.stream.strLogFile);
        if (files.log->Refusal())
            return files.log->Refusal();
    }
    if (!options.drive.strRecord.isEmpty()) {
        files.recorder = std::make_unique<Recorder>(options.drive.strRecord, options.drive.blRecordAppend);
        return files.recorder->Open();
    }
    return std::nullopt;
}

// Qt's platform for the window, set before the application object is made:
// none for an operator's till with no display, offscreen for a driven one.
std::optional<Failure> ChoosePlatform(Mode mode, const CommandLine &line, const std::optional<QString> &missing)
{
    if (mode == Mode::NoDisplay)
        return Fail(NoDisplayStatus,
                    QStringLiteral("no display to show the window on (%1); run tilvara-headless for the till on a "
                                   "virtual display, or drive it without one with --script, --autopilot or --control")
                        .arg(*missing));
    if (mode == Mode::Offscreen) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        const QString why = !DisplayName(line).isEmpty() ? QStringLiteral(" (%1)").arg(*missing) : QString();
        WriteDiagnostic(QStringLiteral("no display%1; the window runs offscreen, and the stream is the same").arg(why));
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
    return std::nullopt;
}

// The recording's end, within the end's bound: its lines are on their way
// long before, unless its file does not take them.
int FinishRecording(Recorder *recorder, int code)
{
    if (!recorder)
        return code;
    const qint64 lost = recorder->Finish(QDeadlineTimer(RecordDrainMs));
    if (lost == 0)
        return code;
    WriteDiagnostic(QStringLiteral("--record: %1 lines of the recording were lost; '%2' is incomplete")
                        .arg(lost)
                        .arg(recorder->Path()));
    return code == 0 ? RecordingIncomplete : code;
}

// The window's till, from its window to the end of its event loop.
int RunWindow(QApplication &app, const TillOptions &options, NamedFiles &files,
              const std::function<void(MainWindow &)> &started)
{
    // Before anything listens: a till that can be reached ends the orderly
    // way on a signal, even one that comes while it is still starting.
    QuitOnSignals endOnSignals;
    // Shown once the log is open, so that the log has it too.
    StreamSettings stream = options.stream;
    if (!stream.faults.rules.isEmpty() && !options.blFaultSeedGiven) {
        stream.faults.Seed = SeededGenerator::NewSeed();
        WriteDiagnostic(QStringLiteral("fault seed %1 (repeat these faults with --fault-seed %1)").arg(stream.faults.Seed));
    }
    SayTillId(options);
    MainWindow window(stream, files.log.get());
    if (files.recorder)
        files.recorder->Watch(window.Handle());
    // Closing the window ends the till the orderly way: the stream is
    // delivered to every client before the program exits.
    int endStatus = 0;
    const auto end = [&window, &endStatus](int Status) {
        endStatus = Status;
        window.close();
    };
    // What drives the till besides the operator is ready before the window
    // shows; what cannot start ends the till before it ever appears.
    std::unique_ptr<WebServer> web;
    if (const std::optional<Failure> failure = StartWeb(options.web, {&window.Controller()}, web))
        return Said(*failure);
    if (const std::optional<Failure> failure = StartDriving(window.Handle(), options.drive, end, files.log.get()))
        return Said(*failure);
    new QuitOnClose(window);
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
    qInstallMessageHandler(qtMessages);
    // The help window and the About box go with the main window.
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *widget : windows)
        widget->hide();
    FinishUnfinished();
    if (web)
        web->Finish();
    // A script that stopped on a refusal ends the till with its own status.
    return endStatus != 0 ? endStatus : executed;
}

int RunTillOnce(const CommandLine &line, int &argc, char **argv, const std::function<void(MainWindow &)> &started)
{
    // The command line was read before the application object, so that
    // --help, --version, a bad value and a bad script need no display. Qt's
    // own options were taken out first and change nothing of what the till
    // reads.
    if (!line.Run())
        return Leave(line);
    if (IsClient(line))
        return RunClient(line);
    const TillOptions &options = line.options;
    if (!options.strMenuFile.isEmpty())
        InstallCatalogue(options.menu, options.strMenuFile);

    DescriptorBudget::RaiseLimit();
    // A standard error that nobody reads any more must not end the till at
    // its first diagnostic line; the write just fails.
    ::signal(SIGPIPE, SIG_IGN);
    std::optional<QString> missingDisplay;
    DisplayProbe probe;
    const Mode mode = ModeOf(line, missingDisplay, probe);
    if (!options.lanes.isEmpty())
        return RunStore(argc, argv, options);
    if (!options.strReplayLog.isEmpty()) {
        QCoreApplication app(argc, argv);
        QuitOnSignals endOnSignals;
        return RunReplay(options);
    }
    NamedFiles files;
    // The files first, whose problems are the command line's.
    if (const std::optional<Failure> failure = OpenFiles(options, files))
        return Said(*failure);
    if (const std::optional<Failure> failure = ChoosePlatform(mode, line, missingDisplay))
        return Said(*failure);
    QApplication app(argc, argv);
    probe.Close();
    InstallAppearance(app);
    WarnIfScreenTooSmall();
    WarnIfNoFont();
    // Only now can a menu file's labels be measured: in the till's font and
    // look.
    if (!CatalogueSource().isEmpty()) {
        if (const QString misfit = ItemPanel::LabelMisfit(); !misfit.isEmpty())
            return Said(Failure{BadCommandLine, misfit});
    }
    const int code = RunWindow(app, options, files, started);
    return FinishRecording(files.recorder.get(), code);
}

} // namespace
