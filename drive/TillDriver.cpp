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

} // namespace

bool StartDriving(TillHandle &handle, const DriveOptions &drive, const std::function<void(int)> &end,
                  QString &strError, StreamLog *log)
{
    ScriptRunner *runner = nullptr;
    if (!StartLane(handle, drive, end, strError, log, runner))
        return false;
    if (!drive.blControl)
        return true;
    auto *control = new ControlChannel(ControlLanes(*runner), runner);
    return control->Listen(strError);
}

bool StartLane(TillHandle &handle, const DriveOptions &drive, const std::function<void(int)> &end,
               QString &strError, StreamLog *log, ScriptRunner *&runner)
{
    runner = nullptr;
    if (!drive.Drives())
        return true;
    if (drive.WaitClients > 0 && !handle.Serving()) {
        // Waiting for clients that cannot connect would wait for ever.
        strError = QStringLiteral("--wait-clients: no client can connect, as the stream's port is not listened on");
        return false;
    }

    runner = new ScriptRunner(handle, drive.Speed); // owned by the handle
    if (log) {
        const QPointer<StreamLog> logged(log);
        const QString source = drive.strScript.isEmpty() ? QStringLiteral("autopilot") : QStringLiteral("script");
        runner->onOutcome = [logged, source](bool blControl, const QString &strAction, const QString &strAnswer) {
            if (logged)
                logged->Outcome(blControl ? QStringLiteral("control") : source, strAction, strAnswer);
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
            QVector<TillStep> steps;
            for (QString action : pilot->NextSale()) {
                const bool expected = TakeRefusalMark(action);
                steps.append(TillStep{TillStep::Line, action, 0, expected});
            }
            runner->Queue(steps);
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
    return true;
}
