#pragma once

#include <QString>

#include <functional>

class TillHandle;
struct DriveOptions;

// Starts whatever drives the till besides the operator: the script, the
// autopilot, the control channel. end is called once the script or the
// autopilot's sales are done and --exit asks for the till to end. Returns
// false, with one line in strError, when one of them cannot start.
bool StartDriving(TillHandle &handle, const DriveOptions &drive, const std::function<void()> &end,
                  QString &strError);
