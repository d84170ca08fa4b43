#include "lane/Store.h"

#include "base/DescriptorBudget.h"
#include "base/Diagnostic.h"
#include "base/SeededGenerator.h"
#include "drive/ControlChannel.h"
#include "drive/TillDriver.h"
#include "lane/LaneHandle.h"
#include "pos/POSController.h"
#include "outputs/StreamLog.h"
#include "base/ExitStatus.h"


Store::Store(QObject *parent, const QVector<StreamSettings> &lanes, const DriveOptions &drive)
    : QObject(parent)
    , settings(lanes)
    , drive(drive)
{
}

Store::~Store() = default;

namespace {

// A lane holds its server's epoll set, its listening socket, the events
// port's set and socket, and a socket for each receiver it reaches itself.
qint64 DescriptorsOfLane(const StreamSettings &lane)
{
    return 1 + (lane.blListen ? 1 : 0) + (lane.EventsPort != 0 ? 2 : 0) + lane.connectTargets.size()
           + lane.udpTargets.size() + (lane.mqtt.IsSet() ? 1 : 0);
}

} // namespace

std::optional<Failure> Store::CheckDescriptors(const StreamSettings &lane, int Lanes)
{
    const qint64 lanes = Lanes * DescriptorsOfLane(lane);
    const qint64 limit = DescriptorBudget::Limit();
    if (lanes + DescriptorBudget::Reserve(limit) <= limit)
        return std::nullopt;
    // The reserve grows with the limit, so the least limit that holds the
    // lanes is looked for.
    qint64 least = limit + 1;
    while (lanes + DescriptorBudget::Reserve(least) > least)
        ++least;
    return Fail(FailedStatus, QStringLiteral("--lanes: %1 lanes need a limit of at least %2 open descriptors, and "
                                                   "it is %3; raise the hard limit (ulimit -Hn as root, or LimitNOFILE= "
                                                   "for a service)")
                                        .arg(Lanes)
                                        .arg(least)
                                        .arg(limit));
}

std::optional<Failure> Store::Start(const std::function<void()> &done)
{
    if (drive.blAutopilot && !drive.blSeedGiven) {
        // One seed for the store, said once; lane k's follows from it.
        drive.Seed = SeededGenerator::NewSeed();
        drive.blSeedGiven = true;
        WriteDiagnostic(QStringLiteral("autopilot seed %1 for lane 1, and one more for each lane after it (repeat "
                                       "these sales with --seed %1)")
                            .arg(drive.Seed));
    }
    // Each lane's log, or none.
    std::vector<StreamLog *> laneLogs;
    for (const StreamSettings &lane : qAsConst(settings)) {
        if (lane.strLogFile.isEmpty()) {
            laneLogs.push_back(nullptr);
            continue;
        }
        auto log = std::make_unique<StreamLog>(nullptr, lane.strLogFile);
        if (log->Refusal())
            return log->Refusal();
        laneLogs.push_back(log.get());
        logs.push_back(std::move(log));
    }
    handles.reserve(size_t(settings.size()));
    for (int k = 0; k < settings.size(); ++k)
        handles.push_back(new LaneHandle(this, settings[k], laneLogs[size_t(k)]));
    const int count = LaneCount();
    // An autopilot's lane ends with no status of its own to give.
    const auto laneDone = [this, done, count](int) {
        if (++lanesDone == count && done)
            done();
    };
    QVector<ScriptRunner *> runners;
    for (int k = 1; k <= count; ++k) {
        DriveOptions own = drive;
        // Past the largest seed the count wraps round to 0.
        own.Seed = drive.Seed + quint64(k - 1);
        ScriptRunner *runner = nullptr;
        if (std::optional<Failure> failure = StartLane(Lane(k), own, laneDone, laneLogs[size_t(k - 1)], runner))
            return Of(QStringLiteral("lane %1").arg(k), *failure);
        runners.append(runner);
    }
    if (!drive.blControl)
        return std::nullopt;
    // One channel for the store; its lines name their lanes.
    auto *control = new ControlChannel(this, ControlLanes(runners));
    return control->Listen();
}

void Store::Shutdown(int msecs)
{
    QVector<POSController *> lanes;
    for (LaneHandle *lane : handles)
        lanes.append(&lane->Controller());
    POSController::Shutdown(lanes, msecs);
}
