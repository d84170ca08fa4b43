#pragma once

#include <QString>
#include <QStringList>

#include "drive/DriveOptions.h"
#include "outputs/StreamSettings.h"

// Everything the command line can set. Without options it is the plain till.
struct TillOptions {
    StreamSettings stream;
    DriveOptions drive;
    // A store (--lanes): each lane's stream, lane 1 first; empty for one
    // till with its window.
    QVector<StreamSettings> lanes;
    // --fault-seed was given; else the till picks one and shows it.
    bool blFaultSeedGiven = false;
};

// The most lanes one store runs.
constexpr int MaxLanes = 1000;

// What the command line asks for: run the till with the options, or exit at
// once with a status, after writing strOutput to standard output (--help,
// --version) and strError, one line, to standard error.
struct CommandLine {
    TillOptions options;
    int ExitCode = -1; // -1: run the till
    QString strOutput;
    QString strError;
    // Qt's own options (-platform, -style, ...), with their values, taken out
    // before the till's own were read; Qt's application object reads them.
    QStringList qtOptions;

    bool Run() const { return ExitCode < 0; }
};

// arguments[0] is the program. Checks every value and every combination, and
// reads and checks a script, without starting anything and without opening
// the log or the recording, which their owners open.
CommandLine ReadCommandLine(const QStringList &arguments);

// The text of --help: every option, each with an example.
QString HelpText();
