#include "app/CommandLine.h"

#include "app/Version.h"
#include "base/ExitStatus.h"
#include "base/ValueText.h"
#include "drive/TillDriver.h"
#include "drive/TillScript.h"
#include "faults/FaultRules.h"
#include "pos/Catalogue.h"
#include "pos/MenuFile.h"
#include "outputs/StreamFormat.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace {

// One option of the command line, for the parser and for --help.
struct OptionText
{
    QStringList names;
    QString strValueName; // empty: a flag
    QString strDescription;
    QString strExample;
};

// The serial line's fastest rate on Linux.
constexpr qint64 MaxBaud = 4000000;
constexpr double MaxSpeed = 1000;
constexpr double MinRate = 0.1;
constexpr double MaxRate = 60000;
constexpr qulonglong MaxSales = 1000000000;
constexpr int MaxWaitClients = 10000;
constexpr double MaxTimeoutS = 3600;

const std::vector<OptionText> &Options()
{
    static const std::vector<OptionText> options = {
        {{QStringLiteral("h"), QStringLiteral("help")}, {}, QStringLiteral("Show this help and exit."),
         QStringLiteral("tilvara --help")},
        {{QStringLiteral("version")}, {}, QStringLiteral("Show the version and exit."),
         QStringLiteral("tilvara --version")},
        {{QStringLiteral("menu")}, {}, QStringLiteral("Print the menu, each category with its items and prices, and exit."),
         QStringLiteral("tilvara --menu")},
        {{QStringLiteral("menu-json")}, {}, QStringLiteral("Print the menu as JSON and exit."),
         QStringLiteral("tilvara --menu-json | jq -r '.categories[].items[].name'")},
        {{QStringLiteral("menu-format")}, QStringLiteral("list|text|json"),
         QStringLiteral("How --menu prints the menu: as a list with prices (default), in the plain form that "
                        "--menu-file reads, or as JSON."),
         QStringLiteral("tilvara --menu --menu-format text > menu.txt")},
        {{QStringLiteral("menu-file")}, QStringLiteral("FILE"),
         QStringLiteral("Sell the menu of FILE instead of the built-in one: the JSON of --menu-json, or the plain "
                        "form, a category's name on a line of its own and then its items indented, '  Item = price'. "
                        "Up to 3 categories of up to 6 items, prices whole from 1 to 1000000000; a file that does not "
                        "fit is refused with FILE:LINE: reason."),
         QStringLiteral("tilvara --menu-file menu.txt")},
        {{QStringLiteral("format")}, QStringLiteral("FILE"),
         QStringLiteral("Write the stream's texts from the templates of FILE (start, item, delete, cancel, "
                        "totals; see The stream format in the README); the events and the window stay as they are."),
         QStringLiteral("tilvara --format examples/formats/receipt.fmt")},
        {{QStringLiteral("port")}, QStringLiteral("N"),
         QStringLiteral("Listen for clients on TCP port N, 1 to 65535 (default 8081)."),
         QStringLiteral("tilvara --port 8082")},
        {{QStringLiteral("listen")}, QStringLiteral("ADDRESS"),
         QStringLiteral("Listen on this IP address only (default: every address)."),
         QStringLiteral("tilvara --listen 127.0.0.1")},
        {{QStringLiteral("no-listen")}, {},
         QStringLiteral("Do not listen; send only to the targets of --connect, --udp, --serial and --mqtt."),
         QStringLiteral("tilvara --no-listen --connect 192.168.1.30:9100")},
        {{QStringLiteral("connect")}, QStringLiteral("HOST:PORT"),
         QStringLiteral("Connect to a receiver that listens, and again whenever the connection fails "
                        "(can be given more than once)."),
         QStringLiteral("tilvara --connect recorder.local:9100")},
        {{QStringLiteral("udp")}, QStringLiteral("HOST:PORT"),
         QStringLiteral("Send each write as one UDP datagram (can be given more than once)."),
         QStringLiteral("tilvara --udp 192.168.1.30:5000")},
        {{QStringLiteral("serial")}, QStringLiteral("DEVICE[:BAUD]"),
         QStringLiteral("Send on a serial line, 8N1, default 9600 baud (can be given more than once)."),
         QStringLiteral("tilvara --serial /dev/ttyUSB0:19200")},
        {{QStringLiteral("line-end")}, QStringLiteral("lf|crlf"),
         QStringLiteral("End lines in LF (default) or CR LF, on every output."),
         QStringLiteral("tilvara --line-end crlf")},
        {{QStringLiteral("log")}, QStringLiteral("FILE"),
         QStringLiteral("Append a JSON line for every write, client, target, line on standard error "
                        "and outcome of a driving action to FILE."),
         QStringLiteral("tilvara --log /tmp/tilvara-log.jsonl")},
        {{QStringLiteral("faults")}, QStringLiteral("KINDS"),
         QStringLiteral("Put faults on the stream on purpose, to test a receiver: KINDS is KIND=RATE[:TIME], "
                        "comma-separated, RATE from 0 to 1 (the chance for one line, or one message), with the kinds split, delay:TIME, stall:TIME, reset, "
                        "duplicate, drop, garble and line-end (see Testing a receiver in the README). The window, "
                        "--log and --record keep the true stream; --log records each fault."),
         QStringLiteral("tilvara --faults split=0.2,delay=0.1:300ms")},
        {{QStringLiteral("fault-seed")}, QStringLiteral("N"),
         QStringLiteral("Seed the faults, 0 to 18446744073709551615: the same seed, actions and clients give "
                        "the same faults at the same places (default: a new seed, shown on standard error)."),
         QStringLiteral("tilvara --fault-seed 7 --faults drop=0.1")},
        {{QStringLiteral("faults-on")}, QStringLiteral("LIST"),
         QStringLiteral("Put the faults only on these outputs, comma-separated: tcp, connect, udp, serial, "
                        "mqtt (default: all)."),
         QStringLiteral("tilvara --faults-on tcp,udp --faults garble=0.05")},
        {{QStringLiteral("clean-port")}, QStringLiteral("P"),
         QStringLiteral("Serve the same stream, without faults, on TCP port P as well."),
         QStringLiteral("tilvara --clean-port 8091 --faults reset=0.01")},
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
         QStringLiteral("Take action lines on a local socket in a folder of this user's own (XDG_RUNTIME_DIR, "
                        "else tilvara-UID in TMPDIR or /tmp); each is answered with ok, refused: reason "
                        "(the till would not take it; nothing of it is done) or error: reason (a line it "
                        "cannot read). On a store (--lanes) each line names its lane: lane K ACTION."),
         QStringLiteral("tilvara --control")},
        {{QStringLiteral("send")}, QStringLiteral("ACTION"),
         QStringLiteral("Send an action to a till started with --control, waiting for one to start up to "
                        "--timeout; print its answer and exit: status 0 for ok, 3 for refused, 2 for a line "
                        "the till cannot read, 1 when no till answers (can be given more than once; the "
                        "first answer that is not ok ends it)."),
         QStringLiteral("tilvara --send 'item Coffee' --send cash")},
        {{QStringLiteral("lanes")}, QStringLiteral("N"),
         QStringLiteral("Run a store of N lanes, 1 to %1, with no windows, in one process: lane K listens on "
                        "--port plus K-1, and its autopilot's seed is --seed plus K-1; {lane} in --connect, "
                        "--udp, --log and --mqtt-topic stands for the lane's number. The lanes need --autopilot or "
                        "--control, or both.").arg(MaxLanes),
         QStringLiteral("tilvara --lanes 50 --autopilot --log /tmp/lane{lane}.jsonl")},
        {{QStringLiteral("wait-ready")}, {},
         QStringLiteral("Wait until a till started with --control takes connections on its control "
                        "socket, then exit 0; exit 1 when none does within --timeout."),
         QStringLiteral("tilvara --wait-ready && tilvara --send 'item Tea'")},
        {{QStringLiteral("timeout")}, QStringLiteral("S"),
         QStringLiteral("How long --send and --wait-ready wait for a till, in seconds, 0 to 3600 "
                        "(default 10)."),
         QStringLiteral("tilvara --timeout 30 --wait-ready")},
        {{QStringLiteral("mqtt")}, QStringLiteral("HOST[:PORT]"),
         QStringLiteral("Publish the stream, the sale's events and the till's status to an MQTT broker "
                        "(default port 1883), and connect again whenever the connection fails."),
         QStringLiteral("tilvara --mqtt broker.local")},
        {{QStringLiteral("mqtt-topic")}, QStringLiteral("PREFIX"),
         QStringLiteral("Publish under PREFIX/stream, PREFIX/events and PREFIX/status "
                        "(default tilvara/HOST/PORT: this machine's name and the stream's port)."),
         QStringLiteral("tilvara --mqtt-topic store7/lane3 --mqtt broker.local")},
        {{QStringLiteral("mqtt-user")}, QStringLiteral("NAME"),
         QStringLiteral("Log in to the broker as NAME."),
         QStringLiteral("tilvara --mqtt-user till7 --mqtt broker.local")},
        {{QStringLiteral("mqtt-password-file")}, QStringLiteral("FILE"),
         QStringLiteral("Read the password of --mqtt-user from FILE, once at start (one line; only its "
                        "owner may read it)."),
         QStringLiteral("tilvara --mqtt-password-file pass --mqtt-user till7 --mqtt hq")},
        {{QStringLiteral("mqtt-ca")}, QStringLiteral("FILE"),
         QStringLiteral("Connect to the broker with TLS, checking its certificate against the CA in FILE "
                        "(PEM)."),
         QStringLiteral("tilvara --mqtt-ca /etc/ssl/store-ca.pem --mqtt broker.local:8883")},
    };
    return options;
}

QString OptionName(const QString &name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

CommandLine Refuse(const QString &strOption, const QString &strReason)
{
    CommandLine line;
    line.ExitCode = BadCommandLine;
    line.strError = QStringLiteral("tilvara: %1: %2").arg(strOption, strReason);
    return line;
}

std::optional<quint16> Port(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const int port = text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

// HOST:PORT, with an IPv6 address in brackets. Empty on success, else why not.
QString ReadEndpoint(const QString &text, StreamEndpoint &endpoint)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return QStringLiteral("'%1' is not HOST:PORT").arg(text);
    QString host = text.left(colon);
    const std::optional<quint16> port = Port(text.mid(colon + 1));
    if (!port)
        return QStringLiteral("'%1' is not a port number from 1 to 65535").arg(text.mid(colon + 1));
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
        if (QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol)
            return QStringLiteral("'%1' is not an IPv6 address").arg(host);
    } else if (host.contains(QLatin1Char(':'))) {
        return QStringLiteral("write an IPv6 address in brackets, as [%1]:%2").arg(host, text.mid(colon + 1));
    }
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_]([A-Za-z0-9._-]*[A-Za-z0-9_])?\\.?$"));
    if (host.isEmpty())
        return QStringLiteral("'%1' has no host").arg(text);
    if (!host.contains(QLatin1Char(':')) && !name.match(host).hasMatch())
        return QStringLiteral("'%1' is not a host name or address").arg(host);
    endpoint = {host, *port};
    return {};
}

// The placeholder that a store's lanes fill with their own number; a till
// alone is lane 1.
const QString LanePlaceholder = QStringLiteral("{lane}");

QString ForLane(QString text, int Lane)
{
    return text.replace(LanePlaceholder, QString::number(Lane));
}

// The targets of --connect or --udp for one lane. Empty on success, else the
// line for standard error.
QString ReadTargets(const QCommandLineParser &parser, const QString &strOption, int Lane,
                    QVector<StreamEndpoint> &targets)
{
    targets.clear();
    for (const QString &text : parser.values(strOption)) {
        StreamEndpoint endpoint;
        const QString reason = ReadEndpoint(ForLane(text, Lane), endpoint);
        if (!reason.isEmpty())
            return Refuse(OptionName(strOption), Lane == 1 ? reason : QStringLiteral("lane %1: %2").arg(Lane).arg(reason))
                .strError;
        targets.append(endpoint);
    }
    return {};
}

// --mqtt and the options that go with it. Empty on success, else the line
// for standard error.
QString ReadMqtt(const QCommandLineParser &parser, MqttBroker &broker)
{
    const QStringList names = {QStringLiteral("mqtt"), QStringLiteral("mqtt-topic"), QStringLiteral("mqtt-user"),
                               QStringLiteral("mqtt-password-file"), QStringLiteral("mqtt-ca")};
    for (const QString &name : names) {
        if (parser.values(name).size() > 1)
            return Refuse(OptionName(name), QStringLiteral("given more than once")).strError;
        if (name != names.first() && parser.isSet(name) && !parser.isSet(names.first()))
            return Refuse(OptionName(name), QStringLiteral("needs --mqtt")).strError;
    }
    if (!parser.isSet(names.first()))
        return {};
    QString text = parser.value(QStringLiteral("mqtt"));
    // Without a port, or an IPv6 address in brackets without one.
    if (!text.contains(QLatin1Char(':')) || (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']'))))
        text += QStringLiteral(":%1").arg(MqttBroker::DefaultPort);
    StreamEndpoint endpoint;
    const QString reason = ReadEndpoint(text, endpoint);
    if (!reason.isEmpty())
        return Refuse(QStringLiteral("--mqtt"), reason).strError;
    broker.strHost = endpoint.strHost;
    broker.Port = endpoint.Port;

    if (parser.isSet(QStringLiteral("mqtt-topic"))) {
        const QString topic = parser.value(QStringLiteral("mqtt-topic"));
        if (topic.isEmpty() || topic.contains(QLatin1Char('+')) || topic.contains(QLatin1Char('#'))
            || topic.endsWith(QLatin1Char('/')) || topic.contains(QChar(0)))
            return Refuse(QStringLiteral("--mqtt-topic"),
                          QStringLiteral("'%1' is not a topic prefix (not empty, no + or #, no / at the end)").arg(topic))
                .strError;
        broker.strTopic = topic;
    }
    if (parser.isSet(QStringLiteral("mqtt-user"))) {
        broker.strUser = parser.value(QStringLiteral("mqtt-user"));
        if (broker.strUser.isEmpty())
            return Refuse(QStringLiteral("--mqtt-user"), QStringLiteral("needs a name")).strError;
    }
    if (parser.isSet(QStringLiteral("mqtt-password-file"))) {
        const QString path = parser.value(QStringLiteral("mqtt-password-file"));
        if (broker.strUser.isEmpty())
            return Refuse(QStringLiteral("--mqtt-password-file"), QStringLiteral("needs --mqtt-user")).strError;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return Refuse(QStringLiteral("--mqtt-password-file"),
                          QStringLiteral("cannot read '%1': %2").arg(path, file.errorString()))
                .strError;
        // A password that others can read is no secret.
        if (file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
            return Refuse(QStringLiteral("--mqtt-password-file"),
                          QStringLiteral("'%1' can be read by others; make it private with chmod 600").arg(path))
                .strError;
        broker.password = file.readAll();
        if (broker.password.endsWith('\n'))
            broker.password.chop(broker.password.endsWith("\r\n") ? 2 : 1);
        if (broker.password.contains('\n') || broker.password.contains('\0'))
            return Refuse(QStringLiteral("--mqtt-password-file"),
                          QStringLiteral("'%1' holds more than one line").arg(path))
                .strError;
    }
    if (parser.isSet(QStringLiteral("mqtt-ca"))) {
        const QString path = parser.value(QStringLiteral("mqtt-ca"));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return Refuse(QStringLiteral("--mqtt-ca"), QStringLiteral("cannot read '%1': %2").arg(path, file.errorString()))
                .strError;
        broker.strCaFile = path;
    }
    return {};
}

// DEVICE[:BAUD]: a device name may hold colons itself, so only digits after
// the last one are a rate.
QString ReadSerial(const QString &text, SerialLine &line)
{
    static const QRegularExpression withBaud(QStringLiteral("^(.*):([0-9]+)$"));
    line = {text, 9600};
    const QRegularExpressionMatch match = withBaud.match(text);
    if (match.hasMatch()) {
        bool ok = false;
        const qint64 baud = match.captured(2).toLongLong(&ok);
        if (!ok || baud < 1 || baud > MaxBaud)
            return QStringLiteral("'%1' is not a baud rate from 1 to %2").arg(match.captured(2)).arg(MaxBaud);
        line = {match.captured(1), qint32(baud)};
    }
    if (line.strDevice.isEmpty())
        return QStringLiteral("'%1' names no device").arg(text);
    return {};
}

// The options that Qt's application objects read themselves, with one dash
// or two: those that take a value as the next argument, and those that are
// flags. Qt reads a value after '=' only for the style options and
// qmljsdebugger.
const QStringList &QtValueOptions()
{
    static const QStringList names = {
        QStringLiteral("platform"), QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
        QStringLiteral("plugin"),   QStringLiteral("qwindowgeometry"),    QStringLiteral("qwindowicon"),
        QStringLiteral("qwindowtitle"), QStringLiteral("session"),        QStringLiteral("display"),
        QStringLiteral("geometry"), QStringLiteral("title"),              QStringLiteral("icon"),
        QStringLiteral("name"),     QStringLiteral("style"),              QStringLiteral("stylesheet"),
        QStringLiteral("visual"),   QStringLiteral("ncols"),              QStringLiteral("cmap"),
        QStringLiteral("im"),       QStringLiteral("inputstyle"),
    };
    return names;
}

const QStringList &QtFlagOptions()
{
    static const QStringList names = {
        QStringLiteral("reverse"), QStringLiteral("nograb"),      QStringLiteral("dograb"),
        QStringLiteral("sync"),    QStringLiteral("widgetcount"), QStringLiteral("testability"),
    };
    return names;
}

// Takes Qt's own options, with their values, out of the arguments, so that
// the till reads only its own; returns them in their order.
QStringList TakeQtOptions(QStringList &arguments)
{
    static const QStringList withEquals = {QStringLiteral("style"), QStringLiteral("stylesheet"),
                                           QStringLiteral("qmljsdebugger")};
    QStringList taken;
    QStringList kept;
    bool optionsEnded = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        optionsEnded = optionsEnded || argument == QLatin1String("--");
        if (i == 0 || optionsEnded || !argument.startsWith(QLatin1Char('-'))) {
            kept << argument;
            continue;
        }
        const QString bare = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        const int equals = bare.indexOf(QLatin1Char('='));
        if (equals >= 0 && withEquals.contains(bare.left(equals))) {
            taken << argument;
        } else if (equals < 0 && QtValueOptions().contains(bare)) {
            taken << argument;
            if (i + 1 < arguments.size())
                taken << arguments[++i];
        } else if (equals < 0 && QtFlagOptions().contains(bare)) {
            taken << argument;
        } else {
            kept << argument;
        }
    }
    arguments = kept;
    return taken;
}

// Qt's parser says which option in quotes; the till's line names it first.
CommandLine ParseError(const QCommandLineParser &parser)
{
    if (!parser.unknownOptionNames().isEmpty()) {
        const QString name = parser.unknownOptionNames().first();
        return Refuse(OptionName(name), QStringLiteral("unknown option (see tilvara --help)"));
    }
    const QString text = parser.errorText();
    const QRegularExpressionMatch quoted = QRegularExpression(QStringLiteral("'([^']*)'")).match(text);
    const QString option = quoted.hasMatch() ? quoted.captured(1) : QString();
    if (text.startsWith(QLatin1String("Missing value")))
        return Refuse(option, QStringLiteral("needs a value"));
    if (text.startsWith(QLatin1String("Unexpected value")))
        return Refuse(option, QStringLiteral("takes no value"));
    return Refuse(option.isEmpty() ? QStringLiteral("command line") : option, text);
}

// Lines of at most 79 columns, indented by six.
QString Wrapped(const QString &text)
{
    const QString indent = QStringLiteral("      ");
    QString out;
    QString line;
    for (const QString &word : text.split(QLatin1Char(' '))) {
        if (!line.isEmpty() && indent.size() + line.size() + 1 + word.size() > 79) {
            out += indent + line + QLatin1Char('\n');
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    return out + indent + line + QLatin1Char('\n');
}

} // namespace

QString HelpText()
{
    QString text = QStringLiteral(
        "Usage: tilvara [options]\n"
        "A point-of-sale till that streams every step of a sale as text lines to every\n"
        "TCP client on port 8081, and to the receivers named below.\n"
        "\nOptions:\n");
    for (const OptionText &option : Options()) {
        QStringList names;
        for (const QString &name : option.names)
            names << OptionName(name);
        QString head = QStringLiteral("  ") + names.join(QStringLiteral(", "));
        if (!option.strValueName.isEmpty())
            head += QLatin1Char(' ') + option.strValueName;
        text += head + QLatin1Char('\n');
        text += Wrapped(option.strDescription);
        text += QStringLiteral("      Example: ") + option.strExample + QLatin1Char('\n');
    }
    text += ActionHelpText();
    text += QStringLiteral("\nA bad option, value or script line ends the till at once with status 2.\n");
    return text;
}

CommandLine ReadCommandLine(const QStringList &arguments)
{
    QStringList own = arguments;
    const QStringList qtOptions = TakeQtOptions(own);

    QCommandLineParser parser;
    // "-port" is one option, not the letters p, o, r, t.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionText &option : Options())
        parser.addOption(QCommandLineOption(option.names, option.strDescription, option.strValueName));
    if (!parser.parse(own))
        return ParseError(parser);

    CommandLine line;
    line.qtOptions = qtOptions;
    if (parser.isSet(QStringLiteral("help"))) {
        line.ExitCode = 0;
        line.strOutput = HelpText();
        return line;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        line.ExitCode = 0;
        line.strOutput = QStringLiteral("tilvara %1\n").arg(QLatin1String(TillVersion));
        return line;
    }
    // The menu first: --menu prints it, and a script is checked against it.
    if (parser.values(QStringLiteral("menu-file")).size() > 1)
        return Refuse(QStringLiteral("--menu-file"), QStringLiteral("given more than once"));
    if (parser.isSet(QStringLiteral("menu-file"))) {
        const QString path = parser.value(QStringLiteral("menu-file"));
        QVector<Category> menu;
        QString strError;
        if (!ReadMenuFile(path, menu, strError)) {
            CommandLine refused;
            refused.ExitCode = BadCommandLine;
            refused.strError = strError;
            return refused;
        }
        InstallCatalogue(menu, path);
    } else {
        InstallCatalogue(BuiltInCatalogue(), {});
    }
    if (parser.isSet(QStringLiteral("menu-format"))) {
        if (!parser.isSet(QStringLiteral("menu")))
            return Refuse(QStringLiteral("--menu-format"), QStringLiteral("needs --menu"));
        if (parser.isSet(QStringLiteral("menu-json")))
            return Refuse(QStringLiteral("--menu-format"), QStringLiteral("cannot go with --menu-json"));
    }
    if (parser.isSet(QStringLiteral("menu")) || parser.isSet(QStringLiteral("menu-json"))) {
        const QString form = parser.isSet(QStringLiteral("menu-json")) ? QStringLiteral("json")
                                                                       : parser.value(QStringLiteral("menu-format"));
        line.ExitCode = 0;
        if (form.isEmpty() || form == QLatin1String("list"))
            line.strOutput = MenuText();
        else if (form == QLatin1String("text"))
            line.strOutput = MenuFileText();
        else if (form == QLatin1String("json"))
            line.strOutput = QString::fromUtf8(MenuJson());
        else
            return Refuse(QStringLiteral("--menu-format"), QStringLiteral("'%1' is not list, text or json").arg(form));
        return line;
    }
    if (!parser.positionalArguments().isEmpty())
        return Refuse(QStringLiteral("'%1'").arg(parser.positionalArguments().first()),
                      QStringLiteral("not an option (options start with --)"));

    const auto set = [&parser](const char *name) { return parser.isSet(QLatin1String(name)); };
    const auto value = [&parser](const char *name) { return parser.value(QLatin1String(name)); };

    // Every option with a value is given once, but the ones that add a target
    // or an action.
    for (const OptionText &option : Options()) {
        const QString &name = option.names.last();
        static const QStringList repeatable = {QStringLiteral("connect"), QStringLiteral("udp"),
                                               QStringLiteral("serial"), QStringLiteral("send")};
        if (!option.strValueName.isEmpty() && !repeatable.contains(name) && parser.values(name).size() > 1)
            return Refuse(OptionName(name), QStringLiteral("given more than once"));
    }

    // The combinations, all here.
    for (const char *client : {"send", "wait-ready"}) {
        if (!set(client))
            continue;
        // A client of a running till: nothing else to start.
        for (const OptionText &option : Options()) {
            const QString &name = option.names.last();
            if (name != QLatin1String(client) && name != QLatin1String("timeout") && parser.isSet(name))
                return Refuse(OptionName(QLatin1String(client)), QStringLiteral("cannot go with %1").arg(OptionName(name)));
        }
    }
    if (set("timeout") && !set("send") && !set("wait-ready"))
        return Refuse(QStringLiteral("--timeout"), QStringLiteral("needs --send or --wait-ready"));
    if (set("no-listen")) {
        if (set("port") || set("listen"))
            return Refuse(QStringLiteral("--no-listen"), QStringLiteral("cannot go with --port or --listen"));
        if (!set("connect") && !set("udp") && !set("serial") && !set("mqtt"))
            return Refuse(QStringLiteral("--no-listen"),
                          QStringLiteral("needs a --connect, --udp, --serial or --mqtt target, or the stream reaches no one"));
        if (set("wait-clients"))
            return Refuse(QStringLiteral("--wait-clients"), QStringLiteral("cannot go with --no-listen"));
    }
    if (set("script") && set("autopilot"))
        return Refuse(QStringLiteral("--script"), QStringLiteral("cannot go with --autopilot"));
    if (set("lanes")) {
        if (set("script"))
            return Refuse(QStringLiteral("--lanes"),
                          QStringLiteral("cannot go with --script: a script is the sale of one till; run it on one, "
                                         "or give the lanes --autopilot or --control"));
        if (!set("autopilot") && !set("control"))
            return Refuse(QStringLiteral("--lanes"), QStringLiteral("needs --autopilot or --control"));
        if (set("clean-port"))
            return Refuse(QStringLiteral("--lanes"),
                          QStringLiteral("cannot go with --clean-port: it is one port, and a store has many lanes"));
        for (const char *name : {"record", "serial"}) {
            if (set(name))
                return Refuse(QStringLiteral("--lanes"),
                              QStringLiteral("cannot go with %1: it is one file or device, and a store has many "
                                             "lanes").arg(OptionName(QLatin1String(name))));
        }
    }
    for (const char *name : {"fault-seed", "faults-on"}) {
        if (set(name) && !set("faults"))
            return Refuse(OptionName(QLatin1String(name)), QStringLiteral("needs --faults"));
    }
    if (set("clean-port") && set("no-listen"))
        return Refuse(QStringLiteral("--clean-port"), QStringLiteral("cannot go with --no-listen"));
    for (const char *name : {"sales", "seed", "rate"}) {
        if (set(name) && !set("autopilot"))
            return Refuse(OptionName(QLatin1String(name)), QStringLiteral("needs --autopilot"));
    }
    if (set("exit") && !set("script") && !set("sales"))
        return Refuse(QStringLiteral("--exit"), QStringLiteral("needs --script, or --autopilot with --sales"));
    for (const char *name : {"speed", "wait-clients"}) {
        if (set(name) && !set("script") && !set("autopilot"))
            return Refuse(OptionName(QLatin1String(name)), QStringLiteral("needs --script or --autopilot"));
    }

    // The values.
    StreamSettings &stream = line.options.stream;
    DriveOptions &drive = line.options.drive;
    drive.sendActions = parser.values(QStringLiteral("send"));
    drive.blWaitReady = set("wait-ready");
    if (set("timeout")) {
        double seconds = 0;
        if (!ReadDecimal(value("timeout"), seconds) || seconds > MaxTimeoutS)
            return Refuse(QStringLiteral("--timeout"),
                          QStringLiteral("'%1' is not a number of seconds from 0 to %2").arg(value("timeout")).arg(MaxTimeoutS));
        drive.TimeoutMs = int(std::lround(seconds * 1000));
    }
    if (set("port")) {
        const std::optional<quint16> port = Port(value("port"));
        if (!port)
            return Refuse(QStringLiteral("--port"), QStringLiteral("'%1' is not a port number from 1 to 65535").arg(value("port")));
        stream.Port = *port;
    }
    if (set("listen")) {
        QString address = value("listen");
        if (address.startsWith(QLatin1Char('[')) && address.endsWith(QLatin1Char(']')))
            address = address.mid(1, address.size() - 2);
        if (!stream.listenAddress.setAddress(address))
            return Refuse(QStringLiteral("--listen"), QStringLiteral("'%1' is not an IP address").arg(address));
    }
    const std::pair<QString, QVector<StreamEndpoint> StreamSettings::*> endpointOptions[] = {
        {QStringLiteral("connect"), &StreamSettings::connectTargets}, {QStringLiteral("udp"), &StreamSettings::udpTargets}};
    for (const auto &[option, targets] : endpointOptions) {
        const QString reason = ReadTargets(parser, option, 1, stream.*targets);
        if (!reason.isEmpty()) {
            line.ExitCode = BadCommandLine;
            line.strError = reason;
            return line;
        }
    }
    for (const QString &text : parser.values(QStringLiteral("serial"))) {
        SerialLine serial;
        const QString reason = ReadSerial(text, serial);
        if (!reason.isEmpty())
            return Refuse(QStringLiteral("--serial"), reason);
        stream.serialLines.append(serial);
    }
    if (set("line-end")) {
        if (value("line-end") == QLatin1String("crlf"))
            stream.lineEnd = LineEnd::CRLF;
        else if (value("line-end") != QLatin1String("lf"))
            return Refuse(QStringLiteral("--line-end"), QStringLiteral("'%1' is neither lf nor crlf").arg(value("line-end")));
    }
    const QString mqttReason = ReadMqtt(parser, stream.mqtt);
    if (!mqttReason.isEmpty()) {
        line.ExitCode = BadCommandLine;
        line.strError = mqttReason;
        return line;
    }
    stream.blListen = !set("no-listen");
    if (set("faults")) {
        const QString reason = ParseFaultRules(value("faults"), stream.faults.rules);
        if (!reason.isEmpty())
            return Refuse(QStringLiteral("--faults"), reason);
    }
    if (set("faults-on")) {
        const QString reason = ParseFaultOutputs(value("faults-on"), stream.faults.outputs);
        if (!reason.isEmpty())
            return Refuse(QStringLiteral("--faults-on"), reason);
    }
    if (const QString reason = FaultSettingsReason(stream.faults); !reason.isEmpty())
        return Refuse(QStringLiteral("--faults-on"), reason);
    if (set("fault-seed")) {
        const QString reason = ReadSeed(value("fault-seed"), stream.faults.Seed);
        if (!reason.isEmpty())
            return Refuse(QStringLiteral("--fault-seed"), reason);
        line.options.blFaultSeedGiven = true;
    }
    if (set("clean-port")) {
        const std::optional<quint16> port = Port(value("clean-port"));
        if (!port)
            return Refuse(QStringLiteral("--clean-port"),
                          QStringLiteral("'%1' is not a port number from 1 to 65535").arg(value("clean-port")));
        if (*port == stream.Port)
            return Refuse(QStringLiteral("--clean-port"), QStringLiteral("%1 is the stream's own port").arg(*port));
        stream.CleanPort = *port;
    }
    if (set("format")) {
        QString strError;
        stream.format = StreamFormat::Read(value("format"), strError);
        if (!stream.format) {
            line.ExitCode = BadCommandLine;
            line.strError = strError;
            return line;
        }
    }
    // The log and the recording are opened by their owners, once each.
    if (set("log")) {
        if (value("log").isEmpty())
            return Refuse(QStringLiteral("--log"), QStringLiteral("needs a file name"));
        stream.strLogFile = ForLane(value("log"), 1);
    }
    if (stream.mqtt.IsSet())
        stream.mqtt.strTopic = ForLane(stream.mqtt.strTopic, 1);
    if (set("record")) {
        drive.strRecord = value("record");
        if (drive.strRecord.isEmpty())
            return Refuse(QStringLiteral("--record"), QStringLiteral("cannot write '': no file name"));
    }

    drive.blAutopilot = set("autopilot");
    drive.blControl = set("control");
    drive.blExit = set("exit");
    if (set("sales") && (!ReadWhole(value("sales"), drive.Sales) || drive.Sales < 1 || drive.Sales > MaxSales))
        return Refuse(QStringLiteral("--sales"),
                      QStringLiteral("'%1' is not a number of sales from 1 to %2").arg(value("sales")).arg(MaxSales));
    if (set("seed")) {
        const QString reason = ReadSeed(value("seed"), drive.Seed);
        if (!reason.isEmpty())
            return Refuse(QStringLiteral("--seed"), reason);
        drive.blSeedGiven = true;
    }
    if (set("rate") && (!ReadDecimal(value("rate"), drive.Rate) || drive.Rate < MinRate || drive.Rate > MaxRate))
        return Refuse(QStringLiteral("--rate"),
                      QStringLiteral("'%1' is not a number of sales a minute from 0.1 to 60000").arg(value("rate")));
    if (set("speed") && (!ReadDecimal(value("speed"), drive.Speed) || drive.Speed > MaxSpeed))
        return Refuse(QStringLiteral("--speed"), QStringLiteral("'%1' is not a factor from 0 to 1000").arg(value("speed")));
    if (set("wait-clients")) {
        qulonglong clients = 0;
        if (!ReadWhole(value("wait-clients"), clients) || clients < 1 || clients > qulonglong(MaxWaitClients))
            return Refuse(QStringLiteral("--wait-clients"), QStringLiteral("'%1' is not a number of clients from 1 to %2")
                                                                .arg(value("wait-clients")).arg(MaxWaitClients));
        drive.WaitClients = int(clients);
    }
    if (set("lanes")) {
        qulonglong count = 0;
        if (!ReadWhole(value("lanes"), count) || count < 1 || count > qulonglong(MaxLanes))
            return Refuse(QStringLiteral("--lanes"),
                          QStringLiteral("'%1' is not a number of lanes from 1 to %2").arg(value("lanes")).arg(MaxLanes));
        const int lanes = int(count);
        if (stream.blListen && int(stream.Port) + lanes - 1 > 65535)
            return Refuse(QStringLiteral("--lanes"), QStringLiteral("lane %1 would listen on port %2, past 65535")
                                                         .arg(lanes)
                                                         .arg(int(stream.Port) + lanes - 1));
        // Lanes that share a file or a topic would mix their records there.
        if (lanes > 1) {
            if (set("log") && !value("log").contains(LanePlaceholder))
                return Refuse(QStringLiteral("--log"),
                              QStringLiteral("each lane needs a file of its own: put {lane} in the name"));
            if (set("mqtt-topic") && !value("mqtt-topic").contains(LanePlaceholder))
                return Refuse(QStringLiteral("--mqtt-topic"),
                              QStringLiteral("each lane needs a topic of its own: put {lane} in the prefix, or leave "
                                             "the default, which holds the lane's port"));
        }
        line.options.lanes.reserve(lanes);
        for (int lane = 1; lane <= lanes; ++lane) {
            StreamSettings own = stream;
            own.Lane = lane;
            own.Port = quint16(stream.Port + lane - 1);
            own.strLogFile = ForLane(value("log"), lane);
            if (own.mqtt.IsSet() && set("mqtt-topic"))
                own.mqtt.strTopic = ForLane(value("mqtt-topic"), lane);
            for (const auto &[option, targets] : endpointOptions) {
                const QString reason = ReadTargets(parser, option, lane, own.*targets);
                if (!reason.isEmpty()) {
                    line.ExitCode = BadCommandLine;
                    line.strError = reason;
                    return line;
                }
            }
            line.options.lanes.append(own);
        }
    }
    if (set("script")) {
        drive.strScript = value("script");
        QString strError;
        bool tillRefuses = false;
        if (!LoadScript(drive.strScript, drive.scriptSteps, strError, &tillRefuses)) {
            CommandLine refused;
            refused.ExitCode = tillRefuses ? RefusedStatus : BadCommandLine;
            refused.strError = strError;
            return refused;
        }
    }
    return line;
}
