/*
 * Holds the table of command line options and turns a parsed command line into a DriveOptions. The
 * table also tells ReadDriveOptions which options take a value and which cannot go with --send.
 * Reading stops at the first fault and returns its text. The order of the checks matters: later
 * ones rest on fields that earlier ones filled, and the recording's file is emptied last.
 */
#include "app/DriveOptions.h"

#include "faults/ValueText.h"

#include <QCommandLineParser>
#include <QFile>

namespace {

constexpr double MaxSpeed = 1000;
// Sales a minute: 0.1 is one sale in ten minutes, 60000 is one in a millisecond. Both limits are
// written out again in the help entry and the refusal of --rate.
constexpr double MinRate = 0.1;
constexpr double MaxRate = 60000;
constexpr qulonglong MaxSales = 1000000000;
constexpr int MaxWaitClients = 10000;

QString Refuse(const QString &strOption, const QString &strReason)
{
    // Both texts go in with one arg call, so a "%2" inside the reason is not taken for a place
    // marker here.
    return QStringLiteral("tilvara: --%1: %2").arg(strOption, strReason);
}

} // namespace

const std::vector<OptionText> &DriveOptionList()
{
    // Built on the first call and kept, so the returned reference stays valid. A new entry joins
    // the repeat check and the --send check by itself, but its value is read only once
    // ReadDriveOptions asks for it by name.
    static const std::vector<OptionText> options = {
        {{QStringLiteral("script")}, QStringLiteral("FILE"),
         QStringLiteral("Do the actions of a till script through the window (see Actions below); the "
                        "whole file is checked first."),
         QStringLiteral("tilvara --script sale.till")},
        {{QStringLiteral("exit")}, {},
         QStringLiteral("End the till, exit status 0, once the script or the autopilot's sales are done "
                        "and the stream is delivered."),
         QStringLiteral("tilvara --exit --script sale.till")},
        {{QStringLiteral("speed")}, QStringLiteral("FACTOR"),
         QStringLiteral("Scale every wait by FACTOR (default 1); 0 goes as fast as the window takes the "
                        "actions."),
         QStringLiteral("tilvara --speed 0 --script sale.till")},
        {{QStringLiteral("wait-clients")}, QStringLiteral("N"),
         QStringLiteral("Start the script or the autopilot once N clients are connected to the stream."),
         QStringLiteral("tilvara --wait-clients 1 --script sale.till")},
        {{QStringLiteral("record")}, QStringLiteral("FILE"),
         QStringLiteral("Write what is done on the till to FILE as a till script, with the real pauses "
                        "as waits."),
         QStringLiteral("tilvara --record lunch.till")},
        {{QStringLiteral("autopilot")}, {},
         QStringLiteral("Ring up random but realistic sales until stopped."),
         QStringLiteral("tilvara --autopilot --rate 30")},
        {{QStringLiteral("sales")}, QStringLiteral("N"),
         QStringLiteral("Stop the autopilot after N sales."),
         QStringLiteral("tilvara --sales 100 --autopilot --speed 0 --exit")},
        {{QStringLiteral("seed")}, QStringLiteral("N"),
         QStringLiteral("Seed the autopilot, 0 to 18446744073709551615: the same seed gives the same "
                        "stream (default: a new seed, shown on standard error)."),
         QStringLiteral("tilvara --seed 42 --autopilot")},
        {{QStringLiteral("rate")}, QStringLiteral("N"),
         QStringLiteral("Autopilot sales a minute, 0.1 to 60000 (default 6)."),
         QStringLiteral("tilvara --rate 60 --autopilot")},
        {{QStringLiteral("control")}, {},
         QStringLiteral("Take action lines on a local socket in the runtime directory, open to this user "
                        "only; each is answered with ok or error: reason."),
         QStringLiteral("tilvara --control")},
        {{QStringLiteral("send")}, QStringLiteral("ACTION"),
         QStringLiteral("Send an action to a till started with --control, print its answer and exit, "
                        "status 0 for ok (can be given more than once)."),
         QStringLiteral("tilvara --send 'item Coffee' --send cash")},
    };
    return options;
}

QString ActionHelpText()
{
    return QStringLiteral(
        "\nActions (--script, --control, --send), one a line; # starts a comment:\n"
        "  type 25        type digits on the keypad (00 is the double-zero key)\n"
        "  key <-         press one keypad key: 0 to 9, 00 or <-\n"
        "  clear          press Clear\n"
        "  item Coffee    ring up an item by its name, as on its button\n"
        "  delete 2       select ticket row 2 (counted from 1) and press Delete\n"
        "  cancel         press Cancel\n"
        "  cash           press Cash: pays what is typed, or exactly the total\n"
        "  cash 1000      clear the keypad, type 1000, press Cash\n"
        "  wait 500ms     pause (also 2s or 1.5s, up to 1 hour), scaled by --speed\n");
}

// Expects drive at its defaults: without --sales, --rate or --speed those fields are left alone,
// and Sales == 0 is later taken as no --sales. After a refusal some fields may already be filled.
QString ReadDriveOptions(const QCommandLineParser &parser, DriveOptions &drive)
{
    for (const OptionText &option : DriveOptionList()) {
        const QString &name = option.names.first();
        // The parser's value() gives the last of several values, so without this "--rate 5 --rate
        // 9" would quietly run at 9. Flags may repeat, and --send collects a list.
        if (!option.strValueName.isEmpty() && name != QLatin1String("send") && parser.values(name).size() > 1)
            return Refuse(name, QStringLiteral("given more than once"));
    }
    const auto set = [&](const char *name) { return parser.isSet(QLatin1String(name)); };

    drive.sendActions = parser.values(QStringLiteral("send"));
    if (!drive.sendActions.isEmpty()) {
        for (const OptionText &option : DriveOptionList()) {
            if (option.names.first() != QLatin1String("send") && parser.isSet(option.names.first()))
                return Refuse(QStringLiteral("send"), QStringLiteral("cannot go with --%1").arg(option.names.first()));
        }
        // A client needs nothing else, so the remaining fields keep their defaults and Drives()
        // stays false.
        return {};
    }

    drive.blAutopilot = set("autopilot");
    drive.blControl = set("control");
    drive.blExit = set("exit");
    if (set("script")) {
        if (drive.blAutopilot)
            return Refuse(QStringLiteral("script"), QStringLiteral("cannot go with --autopilot"));
        drive.strScript = parser.value(QStringLiteral("script"));
        QString strError;
        // Passed on without Refuse's prefix, so LoadScript's text has to be the whole line for
        // standard error.
        if (!LoadScript(drive.strScript, drive.scriptSteps, strError))
            return strError;
    }
    for (const char *name : {"sales", "seed", "rate"}) {
        if (set(name) && !drive.blAutopilot)
            return Refuse(QLatin1String(name), QStringLiteral("needs --autopilot"));
    }
    if (set("sales")) {
        const QString value = parser.value(QStringLiteral("sales"));
        // 0 is refused because in drive.Sales it means that the autopilot runs until stopped.
        if (!ReadWhole(value, drive.Sales) || drive.Sales < 1 || drive.Sales > MaxSales)
            return Refuse(QStringLiteral("sales"), QStringLiteral("'%1' is not a number of sales from 1 to %2").arg(value).arg(MaxSales));
    }
    if (set("seed")) {
        const QString value = parser.value(QStringLiteral("seed"));
        const QString reason = ReadSeed(value, drive.Seed);
        if (!reason.isEmpty())
            return Refuse(QStringLiteral("seed"), reason);
        // 0 is a valid seed and also the default, so Seed alone cannot tell whether one was given.
        drive.blSeedGiven = true;
    }
    if (set("rate")) {
        const QString value = parser.value(QStringLiteral("rate"));
        if (!ReadDecimal(value, drive.Rate) || drive.Rate < MinRate || drive.Rate > MaxRate)
            return Refuse(QStringLiteral("rate"), QStringLiteral("'%1' is not a number of sales a minute from 0.1 to 60000").arg(value));
    }
    // The till can only end by itself if its work does: a script ends, an autopilot only with
    // --sales. Sales is still 0 unless --sales was read above, and that needs --autopilot, so
    // "--autopilot --exit" is refused here.
    if (drive.blExit && drive.strScript.isEmpty() && drive.Sales == 0)
        return Refuse(QStringLiteral("exit"), QStringLiteral("needs --script, or --autopilot with --sales"));
    // --control alone is not enough: these two set the pace and the start of a script or the
    // autopilot.
    for (const char *name : {"speed", "wait-clients"}) {
        if (set(name) && drive.strScript.isEmpty() && !drive.blAutopilot)
            return Refuse(QLatin1String(name), QStringLiteral("needs --script or --autopilot"));
    }
    if (set("speed")) {
        const QString value = parser.value(QStringLiteral("speed"));
        if (!ReadDecimal(value, drive.Speed) || drive.Speed > MaxSpeed)
            return Refuse(QStringLiteral("speed"), QStringLiteral("'%1' is not a factor from 0 to 1000").arg(value));
    }
    if (set("wait-clients")) {
        const QString value = parser.value(QStringLiteral("wait-clients"));
        // Checked at full width before the cast to int: 4294967297 is refused here, where
        // narrowing it first would typically give 1.
        qulonglong clients = 0;
        if (!ReadWhole(value, clients) || clients < 1 || clients > qulonglong(MaxWaitClients))
            return Refuse(QStringLiteral("wait-clients"), QStringLiteral("'%1' is not a number of clients from 1 to %2").arg(value).arg(MaxWaitClients));
        drive.WaitClients = int(clients);
    }
    if (set("record")) {
        drive.strRecord = parser.value(QStringLiteral("record"));
        // Opening with Truncate creates the file or empties an old recording, which proves early
        // that it can be written. It comes after the other checks so that a refused command line
        // leaves an old recording intact. The file closes at the end of this block; only its name
        // is kept.
        QFile file(drive.strRecord);
        if (drive.strRecord.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return Refuse(QStringLiteral("record"), QStringLiteral("cannot write '%1': %2").arg(drive.strRecord, drive.strRecord.isEmpty() ? QStringLiteral("no file name") : file.errorString()));
    }
    return {};
}
