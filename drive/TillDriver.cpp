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
#include "base/ExitStatus.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace {

// How often the count of stream clients is looked at while the drive waits
// for them.
constexpr int ClientPollMs = 20;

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
    if (log) {
        const QPointer<StreamLog> logged(log);
        const QString source = drive.strScript.isEmpty() ? QStringLiteral("autopilot") : QStringLiteral("script");
        runner->onOutcome = [logged, source](bool blControl, const QString &strAction, const ActionAnswer &answer) {
            if (logged)
                logged->Outcome(blControl ? QStringLiteral("control") : source, strAction, answer.Outcome(),
                                answer.strReason);
        };
    }
    const QString done = drive.strScript.isEmpty() ? QStringLiteral("the autopilot's sales are done")
                                                   : QStringLiteral("the script is done");
    const auto finish = [runner, end, done, exit = drive.blExit] {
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
    if (!drive.strScript.isEmpty()) {
        runner->onScriptStopped = [runner, end, script = drive.strScript](const QString &strFailure) {
            WriteDiagnosticLine(script + QLatin1Char(':') + strFailure);
            if (end)
                QTimer::singleShot(0, runner, [end] { end(RefusedStatus); });
        };
        runner->Queue(drive.scriptSteps, finish);
    } else if (drive.blAutopilot) {
        quint64 seed = drive.Seed;
        if (!drive.blSeedGiven) {
            seed = SeededGenerator::NewSeed();
            WriteDiagnostic(QStringLiteral("autopilot seed %1 (repeat these sales with --seed %1)").arg(seed));
        }
        auto pilot = std::make_shared<Autopilot>(seed, drive.Rate);
        auto sales = std::make_shared<qulonglong>(0);
        const qulonglong limit = drive.Sales;
        runner->onDrained = [runner, pilot, sales, limit, finish] {
            if (limit != 0 && *sales >= limit) {
                finish();
                return;
            }
            ++*sales;
            // Each action judged in its turn, as a script's line is; a
            // short cash is one the autopilot means the till to refuse.
            ScriptLines lines;
            for (QString action : pilot->NextSale()) {
                const bool expected = TakeRefusalMark(action);
                lines.Append(action, 0, expected);
            }
            runner->Queue(lines);
        };
        runner->onDrained();
    }

    if (drive.WaitClients > 0) {
        runner->Hold(true);
        auto *poll = new QTimer(runner);
        QObject::connect(poll, &QTimer::timeout, runner, [runner, poll, &handle, wanted = drive.WaitClients] {
            if (handle.ClientCount() >= wanted) {
                poll->stop();
                poll->deleteLater();
                runner->Hold(false);
            }
        });
        poll->start(ClientPollMs);
    }
    return std::nullopt;
}
