/*
 * Runs the till as a child process with a controlled environment and a runtime folder. Start
 * launches it, Collect gathers its output as signals or reads ask for it, and Stop ends it. The
 * destructor does all that remains and prints a report if the current test has failed. SetProgram
 * and SetEnvironment act on the next Start.
 */
#include "tests/shared/TillProcess.h"

#include <QTest>

#include "tests/shared/FreePort.h"
#include "tests/shared/TestFormat.h"

#include <csignal>
#include <utility>

namespace {

// What a failure's report shows of each output at the most: its end, where
// the reason usually is.
constexpr int ReportBytes = 16 * 1024;

void PrintOutput(const char *name, const QByteArray &kept)
{
    if (kept.isEmpty()) {
        qInfo("  %s: nothing", name);
        return;
    }
    // Cut from the end, so the first line shown may be only the tail of a longer one.
    QByteArray shown = kept.right(ReportBytes);
    if (shown.endsWith('\n'))
        shown.chop(1);
    qInfo("  %s (%lld bytes%s):", name, qlonglong(kept.size()),
          kept.size() > ReportBytes ? qPrintable(QStringLiteral(", the last %1").arg(shown.size())) : "");
    for (const QByteArray &line : shown.split('\n'))
        qInfo("    %s", line.constData());
}

} // namespace

TillProcess::TillProcess(const QString &runtimeDir, Display display)
    : runtime(runtimeDir), program(Program())
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The inherited display variables go first, so that the child cannot reach the desktop of
    // whoever runs the test; Offscreen then sets its own platform.
    if (display != Display::Inherited) {
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QLatin1String(name));
    }
    if (display == Display::Offscreen)
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (runtime.isEmpty()) {
        // QTemporaryDir makes it 0700: a usable runtime folder.
        ownRuntime = std::make_unique<QTemporaryDir>();
        runtime = ownRuntime->path();
    }
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    process.setProcessEnvironment(environment);
    connect(&process, &QProcess::readyReadStandardOutput, this, &TillProcess::Collect);
    connect(&process, &QProcess::readyReadStandardError, this, &TillProcess::Collect);
}

// Stop comes first, because Report needs the final exit status and Collect the last output.
TillProcess::~TillProcess()
{
    Stop();
    Collect();
    if (QTest::currentTestFailed())
        Report();
}

QString TillProcess::Program()
{
    return QStringLiteral(TILVARA_PROGRAM);
}

QString TillProcess::Harness()
{
    return QStringLiteral(TILVARA_HARNESS);
}

void TillProcess::SetEnvironment(const QString &name, const QString &value)
{
    QProcessEnvironment environment = process.processEnvironment();
    // A null value removes the variable, while an empty but non-null one sets it to nothing.
    if (value.isNull())
        environment.remove(name);
    else
        environment.insert(name, value);
    process.setProcessEnvironment(environment);
}

void TillProcess::SetProgram(const QString &path, const QStringList &command)
{
    program = path;
    wrapper = command;
}

QStringList TillProcess::FreePortArguments()
{
    port = FreePort();
    return {QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QString::number(port)};
}

// Output kept from an earlier run is not cleared, so a report after a restart shows both.
void TillProcess::Start(const QStringList &arguments)
{
    given = WithTestFormat(arguments);
    stoppedBy = 0;
    if (wrapper.isEmpty())
        process.start(program, given);
    else
        process.start(wrapper.first(), wrapper.mid(1) + QStringList{program} + given);
    // Saved because QProcess reports 0 once the process has ended, and Report still prints it.
    pid = process.processId();
}

bool TillProcess::Run(const QStringList &arguments, int msecs)
{
    Start(arguments);
    return process.waitForFinished(msecs);
}

bool TillProcess::Ended(int msecs)
{
    return process.state() == QProcess::NotRunning || process.waitForFinished(msecs);
}

// True when the process was not running or ended after SIGTERM, false when SIGKILL was needed.
// msecs limits each wait separately, so the call can take up to three times as long.
bool TillProcess::Stop(int msecs)
{
    if (process.state() == QProcess::Starting)
        process.waitForStarted(msecs);
    if (process.state() == QProcess::NotRunning)
        return true;
    // Taken after the check above, since kill() with pid 0 would signal the test's own process
    // group.
    const pid_t running = pid_t(process.processId());
    stoppedBy = SIGTERM;
    ::kill(running, SIGTERM);
    if (process.waitForFinished(msecs))
        return true;
    stoppedBy = SIGKILL;
    ::kill(running, SIGKILL);
    process.waitForFinished(msecs);
    return false;
}

QByteArray TillProcess::ReadStandardOutput()
{
    Collect();
    // Hands out each byte once; outputKept still holds it for the report.
    return std::exchange(outputUnread, {});
}

QByteArray TillProcess::ReadStandardError()
{
    Collect();
    return std::exchange(errorUnread, {});
}

// Adds to two buffers: the unread one is emptied by the Read methods, the kept one grows for the
// object's whole life.
void TillProcess::Collect()
{
    const QByteArray output = process.readAllStandardOutput();
    outputKept += output;
    outputUnread += output;
    const QByteArray error = process.readAllStandardError();
    errorKept += error;
    errorUnread += error;
}

void TillProcess::Report()
{
    // Without a process id no run took place that could be described.
    if (pid == 0)
        return;
    const QStringList command = wrapper + QStringList{program} + given;
    QString end;
    if (stoppedBy != 0)
        end = QStringLiteral("still running at the test's end, stopped with %1").arg(stoppedBy == SIGKILL ? "SIGKILL" : "SIGTERM");
    else if (process.exitStatus() == QProcess::CrashExit)
        end = QStringLiteral("ended by a signal");
    else
        end = QStringLiteral("exited with %1").arg(process.exitCode());
    qInfo("the till of this test (pid %lld, %s): %s", pid, qPrintable(end), qPrintable(command.join(QLatin1Char(' '))));
    PrintOutput("its standard output", outputKept);
    PrintOutput("its standard error", errorKept);
}
