#pragma once

#include <QString>

#include "base/ExitStatus.h"
#include "base/Failure.h"

#include <functional>

class ScriptRunner;
class StreamLog;
class TillHandle;
struct DriveOptions;

// Starts whatever drives the till besides the operator: the script, the
// autopilot, the control channel. end is called once the script or the
// autopilot's sales are done and --exit asks for the till to end (status 0),
// or when a script's line has another outcome than it expects (status
// RefusedStatus, after one line on standard error). Says why when one
// of them cannot start.
// With a log, the outcome of every action line is recorded in it.
std::optional<Failure> StartDriving(TillHandle &handle, const DriveOptions &drive, const std::function<void(int)> &end,
                                    StreamLog *log = nullptr);

// The same for one lane of a store, but for the control channel, which the
// store holds for all its lanes: runner gets the lane's runner, for the
// channel to hand the lane's lines to, or nullptr when nothing drives it.
std::optional<Failure> StartLane(TillHandle &handle, const DriveOptions &drive, const std::function<void(int)> &end,
                                 StreamLog *log, ScriptRunner *&runner);
