#pragma once

#include <QString>
#include <QStringList>

#include "app/DriveOptions.h"
#include "pos/StreamSettings.h"

// Everything the command line can set. Without options it is the plain till.
struct TillOptions {
    StreamSettings stream;
    DriveOptions drive;
};

// What the command line asks for: run the till with the options, or exit at
// once with a status, after writing strOutput to standard output (--help,
// --version) and strError, one line, to standard error.
struct CommandLine {
    TillOptions options;
    int ExitCode = -1; // -1: run the till
    QString strOutput;
    QString strError;
    // One of Qt's own options (-platform, -style): read the arguments again
    // once QApplication has taken those out.
    bool blUnknownOption = false;

    bool Run() const { return ExitCode < 0; }
};

// The status of a command line that cannot be used.
constexpr int BadCommandLine = 2;

// arguments[0] is the program. Checks every value, that the log file can be
// opened for appending (which creates it) and the record file written, and
// reads and checks a script, without starting anything.
CommandLine ReadCommandLine(const QStringList &arguments);

// The text of --help: every option, each with an example.
QString HelpText();
