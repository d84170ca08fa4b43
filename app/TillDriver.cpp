/*
 * Sets up whatever drives the till besides the operator. The platform choice has to come first,
 * because Qt reads it when the application object is made; driving starts later, on an existing
 * window. One ScriptRunner takes the steps, whether from a script or from the autopilot, which
 * compiles a new sale each time onDrained runs. A script takes precedence over the autopilot,
 * while the control channel can run beside either.
 */
#include "app/TillDriver.h"

#include "app/Autopilot.h"
#include "app/ControlChannel.h"
#include "app/DriveOptions.h"
#include "app/Recorder.h"
#include "app/ScriptRunner.h"
#include "pos/Diagnostic.h"
#include "pos/POSController.h"
#include "pos/TCPOutput.h"

#include <QTimer>
#include <QWidget>

#include <memory>
#include <random>

namespace {

// How often the count of stream clients is looked at while the drive waits
// for them.
constexpr int ClientPollMs = 20;

} // namespace

void UseOffscreenWithoutDisplay(const DriveOptions &drive)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (!drive.Drives() || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    WriteDiagnostic(QStringLiteral("no display; the window runs offscreen, and the stream is the same"));
#else
    Q_UNUSED(drive);
#endif
}

bool StartDriving(QWidget &window, const DriveOptions &drive, QString &strError)
{
    if (!drive.strRecord.isEmpty()) {
        new Recorder(window, drive.strRecord, strError); // owned by the window
        if (!strError.isEmpty())
            return false;
    }
    if (!drive.Drives())
        return true;

    auto *runner = new ScriptRunner(window, drive.Speed); // owned by the window
    if (drive.blControl) {
        auto *control = new ControlChannel(*runner, runner);
        if (!control->Listen(strError))
            return false;
    }

    QWidget *const target = &window;
    // A zero timer puts the close off until control is back in the event loop, so the window does
    // not close inside the call that ran finish.
    const auto finish = [target, exit = drive.blExit] {
        // Closing the window ends the till the orderly way: the stream is
        // delivered to every client before the program exits.
        if (exit)
            QTimer::singleShot(0, target, [target] { target->close(); });
    };
    if (!drive.strScript.isEmpty()) {
        runner->Queue(drive.scriptSteps, finish);
    } else if (drive.blAutopilot) {
        quint64 seed = drive.Seed;
        if (!drive.blSeedGiven) {
            std::random_device device;
            // random_device yields 32 bits a draw, so one draw fills the upper half of the seed
            // and the other the lower.
            seed = (quint64(device()) << 32) ^ device();
            WriteDiagnostic(QStringLiteral("autopilot seed %1 (repeat these sales with --seed %1)").arg(seed));
        }
        auto pilot = std::make_shared<Autopilot>(seed, drive.Rate);
        auto sales = std::make_shared<qulonglong>(0);
        const qulonglong limit = drive.Sales;
        runner->onDrained = [runner, pilot, sales, limit, finish] {
            // The count is checked before it rises: with a limit of 2, two calls queue a sale and
            // the third finishes. With 0 the sales go on without end.
            if (limit != 0 && *sales >= limit) {
                finish();
                return;
            }
            ++*sales;
            TillSketch sketch = runner->Sketch();
            QVector<TillStep> steps;
            for (const QString &action : pilot->NextSale())
                CompileAction(action, sketch, steps);
            runner->Queue(steps);
        };
        // The autopilot has queued nothing yet, so its first sale is started by hand.
        runner->onDrained();
    }

    if (drive.WaitClients > 0) {
        runner->Hold(true);
        auto *poll = new QTimer(runner);
        const POSController *controller = window.findChild<POSController *>();
        QObject::connect(poll, &QTimer::timeout, runner, [runner, poll, controller, wanted = drive.WaitClients] {
            // Reaching the number once is enough: the poll ends here, so a client that leaves
            // later does not bring the hold back.
            if (controller && controller->Output()->ClientCount() >= wanted) {
                poll->stop();
                poll->deleteLater();
                runner->Hold(false);
            }
        });
        poll->start(ClientPollMs);
    }
    return true;
}
