#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "drive/DriveOptions.h"
#include "base/Failure.h"
#include "outputs/StreamSettings.h"
#include "pos/Catalogue.h"
#include "web/WebSettings.h"

// Everything the command line can set. Without options it is the plain till.
struct TillOptions {
    StreamSettings stream;
    DriveOptions drive;
    // A store (--lanes): each lane's stream, lane 1 first; empty for one
    // till with its window.
    QVector<StreamSettings> lanes;
    // The web pages (--web); off by default.
    WebSettings web;
    // --fault-seed was given; else the till picks one and shows it.
    bool blFaultSeedGiven = false;
    // The menu of --menu-file and its file; no file: the built-in menu. The
    // till that runs makes it its own (InstallCatalogue), in whichever copy
    // of the libraries it runs.
    QVector<Category> menu;
    QString strMenuFile;
};

// What the command line asks for: run the till with the options, print
// output and exit 0 (--help, --version, --menu), or fail at once.
struct CommandLine {
    TillOptions options;
    std::optional<QString> output;
    std::optional<Failure> failure;
    // Qt's own options (-platform, -style, ...), with their values, taken out
    // before the till's own were read; Qt's application object reads them.
    QStringList qtOptions;

    bool Run() const { return !output && !failure; }
};

// The program's arguments as text in the locale's encoding. Under UTF-8, a
// byte that is not UTF-8 becomes the lone surrogate U+DC00 + byte, so that
// what must be UTF-8 can be refused, not read with U+FFFD in its place.
QStringList DecodeArguments(int argc, const char *const *argv);

// arguments[0] is the program. Checks every value and every combination, and
// reads and checks a script, without starting anything and without opening
// the log or the recording, which their owners open.
CommandLine ReadCommandLine(const QStringList &arguments);

// The text of --help: every option, in groups by what it is for, each with
// an example.
QString HelpText();

// What the option table tells of each option, for those who list them
// elsewhere (the manual page) and check that they agree.
struct OptionSummary {
    QString strName;  // --port
    QString strRange; // "1 to 65535", or empty for an option without one
    // The options that the option needs to be read at all, each with its
    // value if it takes one.
    QStringList needs;
    // A value out of its range, and the line that refuses it.
    QString strOutOfRange;
    QString strRefusal;
};
std::vector<OptionSummary> OptionSummaries();
