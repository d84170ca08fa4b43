#pragma once

#include "drive/DriveOptions.h"
#include "outputs/StreamSettings.h"
#include "base/Failure.h"

#include <QObject>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LaneHandle;
class StreamLog;

// A store: many lanes in one process, each its own engine with its own
// stream and its own driver. Lane k (from 1) streams as its settings say and
// its autopilot is seeded with the drive's seed plus k - 1, so that it can be
// re-run alone as one till. With the drive's control channel, the store has
// one for all its lanes, whose lines name their lane; each lane's log
// records the outcomes of its own actions.
class Store : public QObject
{
public:
    Store(QObject *parent, const QVector<StreamSettings> &lanes, const DriveOptions &drive);
    ~Store() override;

    // Whether the limit on open descriptors holds this many lanes like this
    // one beside the reserve that the process keeps; if not, what is needed.
    static std::optional<Failure> CheckDescriptors(const StreamSettings &lane, int Lanes);

    // Opens the lanes' logs and starts every lane and its driver, and the
    // store's control channel when the drive has one, or says why it cannot
    // (a log that cannot be opened is the command line's fault, as for one
    // till). done is called once every lane's driving is done, when the
    // drive asks to exit then.
    std::optional<Failure> Start(const std::function<void()> &done);

    int LaneCount() const { return int(handles.size()); }
    // Lane k, from 1.
    LaneHandle &Lane(int k) const { return *handles[size_t(k - 1)]; }

    // The end of the store: every lane ends as one till does, all of them
    // within msecs together.
    void Shutdown(int msecs);

private:
    QVector<StreamSettings> settings;
    DriveOptions drive;
    std::vector<std::unique_ptr<StreamLog>> logs;
    std::vector<LaneHandle *> handles;
    int lanesDone = 0;
};
