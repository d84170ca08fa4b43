#include "drive/TillDriver.h"

#include "base/Diagnostic.h"
#include "base/ExitStatus.h"
#include "base/SeededGenerator.h"
#include "drive/Autopilot.h"
#include "drive/ControlChannel.h"
#include "drive/DriveOptions.h"
#include "drive/ScriptRunner.h"
#include "drive/TillHandle.h"
#include "outputs/StreamLog.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace {

// How often the count of stream clients is looked at while the drive waits
// for them.
constexpr int ClientPollMs = 20;

// Records every action line's outcome in the log.
void LogOutcomes(ScriptRunner &runner, StreamLog &log, const DriveOptions &drive)
{
    const QPointer<StreamLog> logged(&log);
    const QString source = drive.strScript.isEmpty() ? QStringLiteral("autopilot") : QStringLiteral("script");
    runner.onOutcome = [logged, source](bool blControl, const QString &strAction, const ActionAnswer &answer) {
        if (logged)
            logged->Outcome(blControl ? QStringLiteral("control") : source, strAction, answer.Outcome(),
                            answer.strReason);
    };
}

// What is done once the script or the autopilot's sales are: the end asked
// for, or a word that the till is still there.
std::function<void()> Finisher(ScriptRunner *runner, const DriveOptions &drive, const std::function<void(int)> &end)
{
    const QString done = drive.strScript.isEmpty() ? QStringLiteral("the autopilot's sales are done")
                                                   : QStringLiteral("the script is done");
    return [runner, end, done, exit = drive.blExit] {
        if (exit && end) {
            QTimer::singleShot(0, runner, [end] { end(0); });
            return;
        }
        // A till that nobody sees must say that it is still there.
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            WriteDiagnostic(QStringLiteral("%1; the till still serves its stream, offscreen: end it with Ctrl+C or "
                                           "kill %2 (or give --exit next time)")
                                .arg(done)
                                .arg(QCoreApplication::applicationPid()));
    };
}

void RunScript(ScriptRunner *runner, const DriveOptions &drive, const std::function<void(int)> &end,
               const std::function<void()> &finish)
{
    runner->onScriptStopped = [runner, end, script = drive.strScript](const QString &strFailure) {
        WriteDiagnosticLine(script + QLatin1Char(':') + strFailure);
        if (end)
            QTimer::singleShot(0, runner, [end] { end(RefusedStatus); });
    };
    runner->Queue(drive.scriptSteps, finish);
}

// One sale after another, each queued once the one before is done.
void RunAutopilot(ScriptRunner *runner, const DriveOptions &drive, const std::function<void()> &finish)
{
    quint64 seed = drive.Seed;
    if (!drive.blSeedGiven) {
        seed = SeededGenerator::NewSeed();
        WriteDiagnostic(QStringLiteral("autopilot seed %1 (repeat these sales with --seed %1)").arg(seed));
    }
    auto pilot = std::make_shared<Autopilot>(seed, drive.Rate);
    auto sales = std::make_shared<qulonglong>(0);
    runner->onDrained = [runner, pilot, sales, limit = drive.Sales, finish] {
        if (limit != 0 && *sales >= limit) {
            finish();
            return;
        }
        ++*sales;
        // Each action judged in its turn, as a script's line is; a short
        // cash is one the autopilot means the till to refuse.
        ScriptLines lines;
        for (QString action : pilot->NextSale()) {
            const bool expected = TakeRefusalMark(action);
            lines.Append(action, 0, expected);
        }
        runner->Queue(lines);
    };
    runner->onDrained();
}

// Holds the runner until the stream has the clients it waits for.
void HoldForClients(TillHandle &handle, ScriptRunner *runner, int Wanted)
{
    runner->Hold(true);
    auto *poll = new QTimer(runner);
    QObject::connect(poll, &QTimer::timeout, runner, [runner, poll, &handle, Wanted] {
        if (handle.ClientCount() >= Wanted) {
            poll->stop();
            poll->deleteLater();
            runner->Hold(false);
        }
    });
    poll->start(ClientPollMs);
}

} // namespace

std::optional<Failure> StartDriving(TillHandle &handle, const DriveOptions &drive, const std::function<void(int)> &end,
                                    StreamLog *log)
{
    ScriptRunner *runner = nullptr;
    if (std::optional<Failure> failure = StartLane(handle, drive, end, log, runner))
        return failure;
    if (!drive.blControl)
        return std::nullopt;
    auto *control = new ControlChannel(runner, ControlLanes(*runner));
    return control->Listen();
}

std::optional<Failure> StartLane(TillHandle &handle, const DriveOptions &drive, const std::function<void(int)> &end,
                                 StreamLog *log, ScriptRunner *&runner)
{
    runner = nullptr;
    if (!drive.Drives())
        return std::nullopt;
    // The command line refuses it beside --no-listen; here the port was
    // taken. Waiting for clients that cannot connect would wait for ever.
    if (drive.WaitClients > 0 && !handle.Serving())
        return Fail(FailedStatus,
                    QStringLiteral("--wait-clients: no client can connect, as the stream's port is not listened on"));

    runner = new ScriptRunner(handle, drive.Speed); // owned by the handle
    if (log)
        LogOutcomes(*runner, *log, drive);
    if (!drive.strScript.isEmpty())
        RunScript(runner, drive, end, Finisher(runner, drive, end));
    else if (drive.blAutopilot)
        RunAutopilot(runner, drive, Finisher(runner, drive, end));
    if (drive.WaitClients > 0)
        HoldForClients(handle, runner, drive.WaitClients);
    return std::nullopt;
}
