#pragma once

#include <QString>

class QWidget;
struct DriveOptions;

// When something besides the operator drives the till and there is no
// display, the till runs on Qt's offscreen platform, and says so once on
// standard error. Must run before the application object is made.
void UseOffscreenWithoutDisplay(const DriveOptions &drive);

// Starts whatever drives the window besides the operator: the script,
// the recorder, the autopilot, the control channel. Returns false, with one
// line in strError, when one of them cannot start.
bool StartDriving(QWidget &window, const DriveOptions &drive, QString &strError);
