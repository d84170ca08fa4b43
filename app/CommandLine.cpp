#include "app/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QRegularExpression>

namespace {

const std::vector<DriveOption> &Options()
{
    static const std::vector<DriveOption> options = [] {
        std::vector<DriveOption> all = {
            {{QStringLiteral("h"), QStringLiteral("help")}, {}, QStringLiteral("Show this help and exit."),
             QStringLiteral("tilvara --help")},
        };
        for (const DriveOption &option : DriveOptionList())
            all.push_back(option);
        return all;
    }();
    return options;
}

QString OptionName(const QString &name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

CommandLine Refuse(const QString &strLine)
{
    CommandLine line;
    line.ExitCode = BadCommandLine;
    line.strError = strLine;
    return line;
}

// The options that Qt's application objects read and take out of the
// arguments themselves (with one dash or two).
bool IsQtOption(const QString &name)
{
    static const QStringList names = {
        QStringLiteral("platform"),    QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
        QStringLiteral("plugin"),      QStringLiteral("qmljsdebugger"),      QStringLiteral("qwindowgeometry"),
        QStringLiteral("qwindowicon"), QStringLiteral("qwindowtitle"),       QStringLiteral("reverse"),
        QStringLiteral("session"),     QStringLiteral("display"),            QStringLiteral("geometry"),
        QStringLiteral("title"),       QStringLiteral("icon"),               QStringLiteral("name"),
        QStringLiteral("visual"),      QStringLiteral("ncols"),              QStringLiteral("cmap"),
        QStringLiteral("im"),          QStringLiteral("inputstyle"),         QStringLiteral("nograb"),
        QStringLiteral("dograb"),      QStringLiteral("sync"),               QStringLiteral("style"),
        QStringLiteral("stylesheet"),  QStringLiteral("widgetcount"),        QStringLiteral("testability"),
        QStringLiteral("fontengine"),  QStringLiteral("dialogs"),            QStringLiteral("dpiawareness"),
    };
    return names.contains(name);
}

// Qt's parser says which option in quotes; the till's line names it first.
CommandLine ParseError(const QCommandLineParser &parser)
{
    if (!parser.unknownOptionNames().isEmpty()) {
        const QString name = parser.unknownOptionNames().first();
        CommandLine line = Refuse(QStringLiteral("tilvara: %1: unknown option (see tilvara --help)").arg(OptionName(name)));
        line.blUnknownOption = IsQtOption(name);
        return line;
    }
    const QString text = parser.errorText();
    const QRegularExpressionMatch quoted = QRegularExpression(QStringLiteral("'([^']*)'")).match(text);
    const QString option = quoted.hasMatch() ? quoted.captured(1) : QStringLiteral("command line");
    if (text.startsWith(QLatin1String("Missing value")))
        return Refuse(QStringLiteral("tilvara: %1: needs a value").arg(option));
    if (text.startsWith(QLatin1String("Unexpected value")))
        return Refuse(QStringLiteral("tilvara: %1: takes no value").arg(option));
    return Refuse(QStringLiteral("tilvara: %1: %2").arg(option, text));
}

} // namespace

QString HelpText()
{
    QString text = QStringLiteral(
        "Usage: tilvara [options]\n"
        "A point-of-sale till that streams every step of a sale as text lines to every\n"
        "TCP client on port 8081.\n"
        "\nOptions:\n");
    for (const DriveOption &option : Options()) {
        QStringList names;
        for (const QString &name : option.names)
            names << OptionName(name);
        QString head = QStringLiteral("  ") + names.join(QStringLiteral(", "));
        if (!option.strValueName.isEmpty())
            head += QLatin1Char(' ') + option.strValueName;
        text += head + QLatin1Char('\n');
        text += QStringLiteral("      ") + option.strDescription + QLatin1Char('\n');
        text += QStringLiteral("      Example: ") + option.strExample + QLatin1Char('\n');
    }
    text += ActionHelpText();
    text += QStringLiteral("\nA bad option, value or script line ends the till at once with status 2.\n");
    return text;
}

CommandLine ReadCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const DriveOption &option : Options())
        parser.addOption(QCommandLineOption(option.names, option.strDescription, option.strValueName));
    if (!parser.parse(arguments))
        return ParseError(parser);

    CommandLine line;
    if (parser.isSet(QStringLiteral("help"))) {
        line.ExitCode = 0;
        line.strOutput = HelpText();
        return line;
    }
    if (!parser.positionalArguments().isEmpty())
        return Refuse(QStringLiteral("tilvara: '%1': not an option (options start with --)")
                          .arg(parser.positionalArguments().first()));
    const QString reason = ReadDriveOptions(parser, line.options.drive);
    if (!reason.isEmpty())
        return Refuse(reason);
    return line;
}
