#pragma once

#include "app/TillScript.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <vector>

class QCommandLineParser;

// How the till is driven besides the operator: a script, a recording, the
// autopilot, the control channel, or a client of that channel.
struct DriveOptions
{
    QString strScript;
    QVector<TillStep> scriptSteps; // read and checked with the options
    bool blExit = false;
    double Speed = 1.0;
    QString strRecord;
    bool blAutopilot = false;
    qulonglong Sales = 0; // 0: until stopped
    bool blSeedGiven = false;
    quint64 Seed = 0;
    double Rate = 6.0; // sales a minute
    bool blControl = false;
    int WaitClients = 0;
    QStringList sendActions;

    // Something besides the operator drives the window.
    bool Drives() const { return !strScript.isEmpty() || blAutopilot || blControl; }
};

// One option of the command line, for the parser and for --help.
struct OptionText
{
    QStringList names;
    QString strValueName; // empty: a flag
    QString strDescription;
    QString strExample;
};

// The options, for the parser and for --help.
const std::vector<OptionText> &DriveOptionList();

// The action language, for the end of --help.
QString ActionHelpText();

// Reads the options from a parser that has parsed them, checks each value
// and reads and checks the script. Returns an empty text, or the one line
// for standard error that says what is wrong.
QString ReadDriveOptions(const QCommandLineParser &parser, DriveOptions &drive);
