#include "lane/Store.h"

#include "drive/TillDriver.h"
#include "lane/LaneHandle.h"
#include "pos/DescriptorBudget.h"
#include "pos/Diagnostic.h"
#include "pos/StreamLog.h"

#include <QDeadlineTimer>

#include <random>

Store::Store(const QVector<StreamSettings> &lanes, const DriveOptions &drive, QObject *parent)
    : QObject(parent)
    , settings(lanes)
    , drive(drive)
{
}

Store::~Store() = default;

namespace {

// A lane holds its server's epoll set, its listening socket, and a socket
// for each receiver it reaches itself.
qint64 DescriptorsOfLane(const StreamSettings &lane)
{
    return 1 + (lane.blListen ? 1 : 0) + lane.connectTargets.size() + lane.udpTargets.size()
           + (lane.mqtt.IsSet() ? 1 : 0);
}

} // namespace

bool Store::DescriptorsSuffice(const StreamSettings &lane, int Lanes, QString &strError)
{
    const qint64 lanes = Lanes * DescriptorsOfLane(lane);
    const qint64 limit = DescriptorBudget::Limit();
    if (lanes + DescriptorBudget::Reserve(limit) <= limit)
        return true;
    // The reserve grows with the limit, so the least limit that holds the
    // lanes is looked for.
    qint64 least = limit + 1;
    while (lanes + DescriptorBudget::Reserve(least) > least)
        ++least;
    strError = QStringLiteral("--lanes: %1 lanes need a limit of at least %2 open descriptors, and it is %3; raise "
                              "the hard limit (ulimit -Hn as root, or LimitNOFILE= for a service)")
                   .arg(Lanes)
                   .arg(least)
                   .arg(limit);
    return false;
}

bool Store::Start(const std::function<void()> &done, QString &strError)
{
    if (drive.blAutopilot && !drive.blSeedGiven) {
        // One seed for the store, said once; lane k's follows from it.
        std::random_device device;
        drive.Seed = (quint64(device()) << 32) ^ device();
        drive.blSeedGiven = true;
        WriteDiagnostic(QStringLiteral("autopilot seed %1 for lane 1, and one more for each lane after it (repeat "
                                       "these sales with --seed %1)")
                            .arg(drive.Seed));
    }
    for (const StreamSettings &lane : qAsConst(settings)) {
        if (lane.strLogFile.isEmpty())
            continue;
        auto log = std::make_unique<StreamLog>(nullptr, lane.strLogFile);
        // The log has said why.
        if (!log->IsOpen())
            return false;
        logs.push_back(std::move(log));
    }
    size_t nextLog = 0;
    handles.reserve(size_t(settings.size()));
    for (const StreamSettings &lane : qAsConst(settings)) {
        StreamLog *log = lane.strLogFile.isEmpty() ? nullptr : logs[nextLog++].get();
        handles.push_back(new LaneHandle(lane, log, this));
    }
    const int count = LaneCount();
    // An autopilot's lane ends with no status of its own to give.
    const auto laneDone = [this, done, count](int) {
        if (++lanesDone == count && done)
            done();
    };
    for (int k = 1; k <= count; ++k) {
        DriveOptions own = drive;
        // Past the largest seed the count wraps round to 0.
        own.Seed = drive.Seed + quint64(k - 1);
        if (!StartDriving(Lane(k), own, laneDone, strError)) {
            strError = QStringLiteral("lane %1: %2").arg(k).arg(strError);
            return false;
        }
    }
    return true;
}

void Store::Shutdown(int msecs)
{
    const QDeadlineTimer deadline(msecs);
    for (LaneHandle *lane : handles)
        lane->Shutdown(int(qMax<qint64>(0, deadline.remainingTime())));
}
