#pragma once

#include "drive/TillScript.h"

#include <QString>
#include <QStringList>
#include <QVector>

// How the till is driven besides the operator: a script, a recording, the
// autopilot, the control channel, or a client of that channel. A plain
// value, filled by the command line.
struct DriveOptions
{
    QString strScript;
    ScriptLines scriptSteps; // read and checked with the options
    bool blExit = false;
    double Speed = 1.0;
    QString strRecord;
    bool blRecordAppend = false; // the recording goes after what the file holds
    bool blAutopilot = false;
    qulonglong Sales = 0; // 0: until stopped
    bool blSeedGiven = false;
    quint64 Seed = 0;
    double Rate = 6.0; // sales a minute
    bool blControl = false;
    int WaitClients = 0;
    QStringList sendActions;
    bool blWaitReady = false;
    int TimeoutMs = 10000; // how long --send and --wait-ready wait for a till

    // Something besides the operator drives the till.
    bool Drives() const { return !strScript.isEmpty() || blAutopilot || blControl; }
};
