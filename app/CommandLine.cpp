/*
 * Turns the program's arguments into a CommandLine that holds settings, a text to print or one
 * failure. A single table of options drives the parser, the combination checks, the value readers,
 * the help text and the summaries. ReadCommandLine sets Qt's own options aside, parses the rest
 * and hands a Reading, the state the readers share, to ReadAll. That lets options such as --help
 * answer first, then checks combinations, applies the given rows in table order, makes a store's
 * lanes and last loads the script. Row order matters, because some readers look at what earlier
 * rows stored. The first failure ends the reading.
 */
#include "app/CommandLine.h"

#include "app/Version.h"
#include "base/ErrnoText.h"
#include "base/ExitStatus.h"
#include "base/ValueText.h"
#include "drive/TillScript.h"
#include "faults/FaultRules.h"
#include "outputs/MqttOutput.h"
#include "outputs/StreamFormat.h"
#include "pos/Catalogue.h"
#include "pos/MenuFile.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QHostAddress>
#include <QLocale>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTextCodec>

#include <algorithm>
#include <cmath>

#include <cerrno>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a user wants to do, in the order --help shows them.
enum class Group { Operate, Receivers, Drive, Store, Faults, Broker, Web };

const char *GroupTitle(Group group)
{
    switch (group) {
    case Group::Operate: return "Operate the till";
    case Group::Receivers: return "Send the stream to receivers";
    case Group::Drive: return "Drive the till";
    case Group::Store: return "Run a store of lanes";
    case Group::Faults: return "Put faults on the stream";
    case Group::Broker: return "Publish to an MQTT broker";
    case Group::Web: return "Watch from a browser";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // about a Group that was added without a title.
    return "";
}

// The values an option takes, and what they are called in its refusal: "'X'
// is not WHAT from MIN to MAX". No what: any value its reader takes.
struct Range {
    // Both ends count as in range. Doubles serve whole and decimal options alike, and they hold
    // whole numbers exactly up to 2^53, far above the bounds in the table.
    double Min = 0;
    double Max = 0;
    const char *what = nullptr;
};

// Shared by the rows that take a port, by Port and by ReadEndpoint, so that the test and the text
// of a refusal agree.
constexpr Range PortRange = {1, 65535, "a port number"};
// The serial line's fastest rate on Linux.
constexpr Range BaudRange = {1, 4000000, "a baud rate"};

QString Bound(double value)
{
    // Fifteen digits keep a bound as the table has it: 1000000000 stays 1000000000, where the
    // usual six digits would give 1e+09, and 0.05 stays 0.05. The C locale gives the same text for
    // every user.
    return QLocale::c().toString(value, 'g', 15);
}

QString RangeText(const Range &range)
{
    // For PortRange this is "1 to 65535". A row without a range would give "0 to 0", so only the
    // help of a row that has one may hold {range}.
    return Bound(range.Min) + QStringLiteral(" to ") + Bound(range.Max);
}

QString OutOfRange(const Range &range, const QString &text)
{
    // The three values go into one arg call, which fills the places in a single pass, so a "%2"
    // that the user typed is shown as typed. A port of 70000 gives "'70000' is not a port number
    // from 1 to 65535".
    return QStringLiteral("'%1' is not %2 from %3").arg(text, QLatin1String(range.what), Bound(range.Min))
        + QStringLiteral(" to ") + Bound(range.Max);
}

QString OptionName(const QString &name)
{
    // A one-letter name takes one dash and a longer one two: "h" gives -h and "port" gives --port.
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

QString OptionName(const char *name)
{
    return OptionName(QLatin1String(name));
}

Failure Refuse(const QString &strOption, const QString &strReason)
{
    // Gives refusals the form "--port: reason". Errors in a menu or template file do not pass
    // through here; they go out in their reader's own words.
    return Fail(BadCommandLine, strOption + QStringLiteral(": ") + strReason);
}

// What the options are read into, as they are read.
struct Reading {
    // Both are references, so the parser and the CommandLine must outlive the Reading. In
    // ReadCommandLine all three are locals, with the Reading made last.
    const QCommandLineParser &parser;
    CommandLine &line;
    // Stays 0 for a till alone, which is how ReadValues knows that there are no lanes to make.
    int Lanes = 0; // --lanes: the count, once read

    // Asking by the long name covers the one-letter name too, since both belong to the same
    // QCommandLineOption.
    bool Set(const char *name) const { return parser.isSet(QLatin1String(name)); }
    // The parser gives the last value when an option was repeated. Repeats of an option that is
    // not repeatable are refused in CheckCombinations, before ReadValues runs.
    QString Value(const char *name) const { return parser.value(QLatin1String(name)); }
    StreamSettings &Stream() { return line.options.stream; }
    DriveOptions &Drive() { return line.options.drive; }
};

// How one option's combinations with the others are ruled. Needs: one of the
// others must be given too. Excludes: none of them may. Alone: none but them.
// EachLane: given a count above one, each of the others that is given must
// hold {lane}, so that every lane has its own.
struct Rule {
    enum Kind { Needs, Excludes, Alone, EachLane } kind;
    // Names without dashes, each of which must have a row in the table: OptionSummaries uses what
    // Find returns for a Needs name without testing it for null.
    std::vector<const char *> others;
    // Needs: the whole reason instead of "needs --a or --b", %1 for the names
    // if it holds one. Excludes: why, after the names. EachLane: the other's
    // refusal.
    const char *why = nullptr;
};

// Declared ahead because Apply takes an Option and Option in turn holds an Apply.
struct Option;
// Reads the option's value (empty for a flag) into the options; only called
// when the option is given, and after its combinations are checked.
using Apply = std::optional<Failure> (*)(const Option &option, const QString &value, Reading &reading);

// One option: everything the parser, the checks, the readers and --help know
// of it.
struct Option {
    // The long name without dashes. It is the key by which the rules, Find and Reading refer to
    // the row, so a change here must be made in those strings as well.
    const char *name;
    const char *letter; // a one-letter name too, or nullptr
    const char *valueName; // nullptr: a flag
    Group group;
    // Left as {}, it runs from 0 to 0 and has no what. A row whose reader calls Whole or Decimal
    // must therefore fill it in, or nothing but 0 would pass.
    Range range;
    // Checked in this order, and the first broken rule is the one reported. An option with two
    // Needs rules must meet both, as --mqtt-password-file does with --mqtt and --mqtt-user.
    std::vector<Rule> rules;
    // A plain function pointer, so a lambda here cannot capture; its own row comes in as the first
    // argument. It runs once however often the option was given, which is why a repeatable row
    // ignores its value and fetches the whole list from the parser.
    Apply apply;
    // {range} stands for the option's range.
    const char *help;
    // For an option that others need, the word after its name must be its whole value, because
    // OptionSummaries splits the example at spaces to find one.
    const char *example;
    // Given more than once, it adds one more (a target or an action).
    bool repeatable = false;
    // Prints its answer and exits before anything else is read.
    bool answers = false;
};

QString Help(const Option &option)
{
    return QString::fromUtf8(option.help).replace(QStringLiteral("{range}"), RangeText(option.range));
}

Failure Refuse(const Option &option, const QString &strReason)
{
    return Refuse(OptionName(option.name), strReason);
}

std::optional<Failure> Whole(const Option &option, const QString &text, qulonglong &value)
{
    // Compared as doubles, which loses nothing near these bounds. When this refuses, value may
    // already hold the number that was out of range, so a caller has to pass the failure on.
    if (!ReadWhole(text, value) || value < option.range.Min || value > option.range.Max)
        return Refuse(option, OutOfRange(option.range, text));
    return std::nullopt;
}

std::optional<Failure> Decimal(const Option &option, const QString &text, double &value)
{
    // The same inclusive test as in Whole, for numbers with a fraction: with --speed's range of 0
    // to 1000, both 0 and 1000 pass.
    if (!ReadDecimal(text, value) || value < option.range.Min || value > option.range.Max)
        return Refuse(option, OutOfRange(option.range, text));
    return std::nullopt;
}

std::optional<quint16> Port(const QString &text)
{
    // The pattern comes before toInt, which by itself would take a sign as well, and five digits
    // cannot overflow an int. "99999" and "0" get past the pattern and are refused by the range
    // test below.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const int port = text.toInt();
    if (port < PortRange.Min || port > PortRange.Max)
        return std::nullopt;
    return quint16(port);
}

bool IsIPv6(const QString &text)
{
    // Text that is no address leaves the QHostAddress null, with an unknown protocol, so host
    // names come out false here, and so do IPv4 addresses.
    return QHostAddress(text).protocol() == QAbstractSocket::IPv6Protocol;
}

// The advice for an IPv6 address written without brackets: the brackets go
// around the whole address, with the port after them when one was given.
QString BracketHint(const QString &host, const QString &port, const QString &text, bool blPortOptional)
{
    // The part before the last colon is tried first, since "::1:8081" would also pass as one whole
    // address. Here "::1" is an address by itself, so the advice is [::1]:8081.
    if (IsIPv6(host))
        return QStringLiteral("write an IPv6 address in brackets, as [%1]:%2").arg(host, port);
    // In "fe80::1" the split leaves "fe80:", which is no address, so the last group was not a
    // port. The advice is then [fe80::1]:PORT, or just [fe80::1] where the port is optional.
    if (IsIPv6(text))
        return QStringLiteral("write an IPv6 address in brackets, as [%1]%2")
            .arg(text, blPortOptional ? QString() : QStringLiteral(":PORT"));
    return QStringLiteral("'%1' is not a host name or address").arg(host);
}

// HOST:PORT, with an IPv6 address in brackets; a port may be left out where
// there is a default.
std::optional<QString> ReadEndpoint(const QString &text, StreamEndpoint &endpoint,
                                    std::optional<quint16> defaultPort = std::nullopt)
{
    // "[::1]" starts and ends with a bracket, so its colons all belong to the address and no port
    // follows. "[::1]:1883" ends in a digit and does not count.
    const bool bracketed = text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']'));
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    // Adds the default port and reads the text again, so "broker.local" with a default of 1883 is
    // read as "broker.local:1883". The second call passes no default, so it cannot come back here.
    if (defaultPort && (colon < 0 || bracketed))
        return ReadEndpoint(text + QStringLiteral(":%1").arg(*defaultPort), endpoint);
    if (colon < 0)
        return QStringLiteral("'%1' is not HOST:PORT").arg(text);
    QString host = text.left(colon);
    const QString portText = text.mid(colon + 1);
    // "[::1]:9100" leaves "[::1]" as the host. The brackets only part the address from the port,
    // so the endpoint is stored as "::1".
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
        if (!IsIPv6(host))
            return QStringLiteral("'%1' is not an IPv6 address").arg(host);
    } else if (host.contains(QLatin1Char(':'))) {
        // Without brackets nothing tells whether the last group is a port, so such a text is
        // refused even when one reading of it would work.
        return BracketHint(host, portText, text, defaultPort.has_value());
    }
    const std::optional<quint16> port = Port(portText);
    if (!port)
        return OutOfRange(PortRange, portText);
    // Takes dotted IPv4 addresses as well as names. A name may not begin with a hyphen or a dot,
    // but one dot may end it, as in a fully qualified name: "till-7." passes and "-till" does not.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_]([A-Za-z0-9._-]*[A-Za-z0-9_])?\\.?$"));
    // Tested before the pattern so that ":9100" is told it has no host, rather than that '' is not
    // a host name.
    if (host.isEmpty())
        return QStringLiteral("'%1' has no host").arg(text);
    if (!host.contains(QLatin1Char(':')) && !name.match(host).hasMatch())
        return QStringLiteral("'%1' is not a host name or address").arg(host);
    // The only place that writes the endpoint, so a refused text leaves the caller's value as it
    // was.
    endpoint = {host, *port};
    return std::nullopt;
}

// The placeholder that a store's lanes fill with their own number; a till
// alone is lane 1.
const QString LanePlaceholder = QStringLiteral("{lane}");

QString ForLane(QString text, int Lane)
{
    // Changes its own copy and returns it. For lane 3, "/tmp/lane{lane}.jsonl" becomes
    // "/tmp/lane3.jsonl"; a text without the placeholder comes back unchanged.
    return text.replace(LanePlaceholder, QString::number(Lane));
}

// The targets of --connect or --udp for one lane.
std::optional<Failure> ReadTargets(const Reading &reading, const char *option, int Lane,
                                   QVector<StreamEndpoint> &targets)
{
    // MakeLanes passes in a copy of the settings that already holds lane 1's targets. Without this
    // they would stay in the list beside the lane's own.
    targets.clear();
    // Goes back to the raw values in the parser, because targets stored earlier have lost their
    // {lane}.
    for (const QString &text : reading.parser.values(QLatin1String(option))) {
        StreamEndpoint endpoint;
        // A later lane can fail where the first did not: "rec:65{lane}" is port 651 for lane 1 but
        // 65536, out of range, for lane 536. The refusal names the lane only past the first, since
        // lane 1 is also the till alone.
        if (const std::optional<QString> reason = ReadEndpoint(ForLane(text, Lane), endpoint))
            return Refuse(OptionName(option), Lane == 1 ? *reason : QStringLiteral("lane %1: %2").arg(Lane).arg(*reason));
        targets.append(endpoint);
    }
    return std::nullopt;
}

// DEVICE[:BAUD]: a device name may hold colons itself, so only digits after
// the last one are a rate.
std::optional<QString> ReadSerial(const QString &text, SerialLine &line)
{
    // The first group is greedy and so runs up to the last colon. "/dev/ttyUSB0:19200" gives the
    // device and 19200, while a text whose last part is not all digits does not match and is a
    // device as a whole.
    static const QRegularExpression withBaud(QStringLiteral("^(.*):([0-9]+)$"));
    // Stands when no rate was given: the whole text is the device, at 9600 baud.
    line = {text, 9600};
    const QRegularExpressionMatch match = withBaud.match(text);
    if (match.hasMatch()) {
        bool ok = false;
        // Read in 64 bits so that 5000000000 is refused by the range test; a number too long even
        // for that clears ok and gets the same refusal.
        const qint64 baud = match.captured(2).toLongLong(&ok);
        if (!ok || baud < BaudRange.Min || baud > BaudRange.Max)
            return OutOfRange(BaudRange, match.captured(2));
        line = {match.captured(1), qint32(baud)};
    }
    // Catches an empty value and also ":9600", where the pattern matched with nothing before the
    // colon.
    if (line.strDevice.isEmpty())
        return QStringLiteral("'%1' names no device").arg(text);
    return std::nullopt;
}

// A reader's reason, if any, refused in the option's name.
std::optional<Failure> Refused(const Option &option, const QString &strReason)
{
    if (strReason.isEmpty())
        return std::nullopt;
    return Refuse(option, strReason);
}

std::optional<Failure> Done()
{
    // Typed as an optional Failure so that a lambda in the table can end with it: the returns of a
    // lambda without a declared type must all agree, and a bare nullopt would be another type.
    // Failing branches in those lambdas name the optional for the same reason.
    return std::nullopt;
}

// --record's and --record-append's file, opened later by its owner, once;
// the reason it cannot be one.
QString RecordFile(const QString &value, DriveOptions &drive)
{
    // Stored even when it is empty, which does no harm: the refusal makes ReadCommandLine drop all
    // the settings.
    drive.strRecord = value;
    return value.isEmpty() ? QStringLiteral("cannot write '': no file name") : QString();
}

// An IP address to listen on, an IPv6 one in brackets or not.
std::optional<Failure> ReadAddress(const Option &option, const QString &value, QHostAddress &listenAddress)
{
    // The brackets come off any address, so "[::1]" and "::1" are read alike, and a refusal shows
    // the text without them.
    QString address = value;
    if (address.startsWith(QLatin1Char('[')) && address.endsWith(QLatin1Char(']')))
        address = address.mid(1, address.size() - 2);
    // Only an address written whole: inet_aton's "1.2.3" is 1.2.0.3.
    in_addr v4;
    // inet_pton takes four decimal parts and nothing shorter. A character outside Latin-1 turns
    // into '?' on the way and so fails here. listenAddress is not touched unless this test has
    // passed.
    const bool whole = ::inet_pton(AF_INET, address.toLatin1().constData(), &v4) == 1 || IsIPv6(address);
    // (IPv6 is read by Qt, which also takes a scope: fe80::1%eth0.)
    if (!whole || !listenAddress.setAddress(address))
        return Refuse(option, QStringLiteral("'%1' is not an IP address").arg(address));
    return Done();
}

std::optional<Failure> ReadListen(const Option &option, const QString &value, Reading &reading)
{
    return ReadAddress(option, value, reading.Stream().listenAddress);
}

// QTextCodec's number for UTF-8.
constexpr int Utf8Mib = 106;

// The length of the UTF-8 sequence that starts at bytes[at], or 0 when none
// does there (a stray byte, an overlong form, a surrogate, past U+10FFFF).
int Utf8Length(const QByteArray &bytes, int at)
{
    // The caller must keep at below the size. The cast matters because char may be signed, and a
    // lead byte from 0x80 up would then compare as negative.
    const uchar lead = uchar(bytes[at]);
    if (lead < 0x80)
        return 1;
    // The leading one bits give the length: 110 starts two bytes, 1110 three and 11110 four. A
    // continuation byte (10) or 0xF8 and above gives 0.
    const int length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    // The second test stops a sequence cut off by the end of the text, before the loop could read
    // past it.
    if (length == 0 || at + length > bytes.size())
        return 0;
    // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three and 0x07 for
    // four. For C3 A9 that is 3, and the loop makes it 3 << 6 | 0x29, which is 0xE9.
    uint code = lead & (0x7Fu >> length);
    for (int k = 1; k < length; ++k) {
        const uchar next = uchar(bytes[at + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (next & 0x3Fu);
    }
    // The least code point that needs each length, indexed by the length. C0 80 decodes to 0,
    // below 0x80, so it is overlong. The first two entries are not used, as a length of 1 has
    // returned already.
    const uint smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// The lane's topic prefix, with its number filled in, as MQTT takes topic
// names.
std::optional<Failure> CheckTopic(const QString &strPrefix, int Lane)
{
    // An empty text means that the prefix is fine.
    const QString fault = MqttOutput::TopicPrefixFault(strPrefix);
    if (fault.isEmpty())
        return std::nullopt;
    // The option's name is written out because MakeLanes calls this too, where no table row is at
    // hand.
    return Refuse(QStringLiteral("--mqtt-topic"),
                  (Lane == 1 ? QString() : QStringLiteral("lane %1: ").arg(Lane)) + QStringLiteral("not a topic prefix: ")
                      + fault);
}

// A file named by an option, read whole: it must be a regular file, opened
// without waiting (a FIFO with no writer would hold the start for ever).
// The reason when it cannot be.
std::optional<QString> ReadRegularFile(const QString &strPath, QByteArray &content, mode_t &Mode)
{
    // The open comes before the type of the file is known. O_NOCTTY keeps a terminal named here
    // from becoming the process's controlling terminal, and O_CLOEXEC keeps the descriptor out of
    // programs started later.
    const int fd = ::open(QFile::encodeName(strPath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return QStringLiteral("cannot read '%1': %2").arg(strPath, ErrnoText(errno));
    QFile file;
    // From here on the QFile owns the descriptor and closes it on each of the returns below.
    file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    struct stat status = {};
    // Asks about the open descriptor, not the path, so that the file judged is the one that is
    // read, even if the name is given to another file meanwhile.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return QStringLiteral("'%1' is not a regular file").arg(strPath);
    // Handed back so that the caller can judge the permissions of this same open file.
    Mode = status.st_mode;
    content = file.readAll();
    // readAll gives back what it got before an error, so only error() tells a partial read from a
    // whole one.
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("cannot read '%1': %2").arg(strPath, file.errorString());
    return std::nullopt;
}

std::optional<Failure> ReadPasswordFile(const Option &option, const QString &path, Reading &reading)
{
    // A reference into the settings: the file is read straight into them, and the line end is
    // taken off in place.
    QByteArray &password = reading.Stream().mqtt.password;
    mode_t mode = 0;
    if (const std::optional<QString> reason = ReadRegularFile(path, password, mode))
        return Refuse(option, *reason);
    // A password that others can read is no secret.
    if (mode & (S_IRGRP | S_IROTH))
        return Refuse(option, QStringLiteral("'%1' can be read by others; make it private with chmod 600").arg(path));
    // Takes off one line end, such as an editor adds: "secret\n" and "secret\r\n" both give
    // "secret". A second one, as in "secret\n\n", is left for the test below to refuse.
    if (password.endsWith('\n'))
        password.chop(password.endsWith("\r\n") ? 2 : 1);
    // A NUL byte gets the same refusal as a second line. An empty file passes and gives an empty
    // password.
    if (password.contains('\n') || password.contains('\0'))
        return Refuse(option, QStringLiteral("'%1' holds more than one line").arg(path));
    return Done();
}

std::optional<Failure> ReadLanes(const Option &option, const QString &value, Reading &reading)
{
    qulonglong count = 0;
    if (std::optional<Failure> failure = Whole(option, value, count))
        return failure;
    // Fits an int, since Whole has held the count to the row's 1 to 1000.
    const int lanes = int(count);
    // The last lane's port: 50 lanes from 8081 end on 8130. --port and --no-listen have their rows
    // above this one, so both are settled by now.
    const int last = int(reading.Stream().Port) + lanes - 1;
    // With --no-listen no port is opened, so the test is left out. That option also excludes
    // --port, so the port is then the default.
    if (reading.Stream().blListen && last > PortRange.Max)
        return Refuse(option, QStringLiteral("lane %1 would listen on port %2, past %3").arg(lanes).arg(last).arg(Bound(PortRange.Max)));
    // Only the count is kept. The lanes are made after the last row is read, so that they copy
    // finished settings.
    reading.Lanes = lanes;
    return Done();
}

// Lane K serves its events on P plus K-1, as it serves its stream on --port
// plus K-1; read after every other port, none of which they may take.
std::optional<Failure> ReadEventsPort(const Option &option, const QString &value, Reading &reading)
{
    const std::optional<quint16> port = Port(value);
    if (!port)
        return Refuse(option, OutOfRange(option.range, value));
    // A till alone has 0 here and counts as one lane, so first and last are then the same port.
    const int lanes = std::max(reading.Lanes, 1);
    const int first = *port;
    const int last = first + lanes - 1;
    if (last > PortRange.Max)
        return Refuse(option, QStringLiteral("lane %1 would serve its events on port %2, past %3")
                                  .arg(lanes)
                                  .arg(last)
                                  .arg(Bound(PortRange.Max)));
    // Two spans of ports overlap when each begins no later than the other ends. Events on 8100 to
    // 8149 and streams on 8081 to 8130 meet, as 8081 <= 8149 and 8100 <= 8130.
    const auto meets = [first, last](int other, int count) { return other <= last && first <= other + count - 1; };
    const StreamSettings &stream = reading.Stream();
    if (stream.blListen && meets(stream.Port, lanes)) {
        if (lanes == 1)
            return Refuse(option, QStringLiteral("%1 is the stream's own port").arg(first));
        return Refuse(option, QStringLiteral("the lanes' events on ports %1 to %2 would meet their streams on %3 to %4")
                                  .arg(first)
                                  .arg(last)
                                  .arg(stream.Port)
                                  .arg(stream.Port + lanes - 1));
    }
    // A clean port of 0 means that none was asked for. It cannot go with --lanes, so it is
    // compared as a single port.
    if (stream.CleanPort != 0 && meets(stream.CleanPort, 1))
        return Refuse(option, QStringLiteral("%1 is the port of --clean-port").arg(stream.CleanPort));
    const WebSettings &web = reading.line.options.web;
    // Port 0 of --web has the system pick a free port, so there is no number to compare yet.
    if (web.blOn && web.Port != 0 && meets(web.Port, 1))
        return Refuse(option, QStringLiteral("%1 is the port of --web").arg(web.Port));
    reading.Stream().EventsPort = *port;
    return Done();
}

// MIN[:MAX] in seconds: the first pause, doubling up to the last; MIN alone
// is every pause.
std::optional<Failure> ReadRetry(const Option &option, const QString &value, Reading &reading)
{
    // "5" splits into a single part, which is both first() and last() below, so MIN alone needs no
    // case of its own: both pauses are 5 seconds.
    const QStringList parts = value.split(QLatin1Char(':'));
    if (parts.size() > 2)
        return Refuse(option, QStringLiteral("'%1' is not MIN[:MAX]").arg(value));
    double first = 0;
    double last = 0;
    if (std::optional<Failure> failure = Decimal(option, parts.first(), first))
        return failure;
    if (std::optional<Failure> failure = Decimal(option, parts.last(), last))
        return failure;
    if (first > last)
        return Refuse(option, QStringLiteral("'%1': the first pause is longer than the last").arg(value));
    // Kept in whole milliseconds: 0.25 becomes 250. The row's range of 0.05 to 3600 gives 50 to
    // 3600000, so a pause cannot round to 0 and fits an int.
    reading.Stream().retry = {int(std::lround(first * 1000)), int(std::lround(last * 1000))};
    return Done();
}

// [ADDRESS:]PORT of --web, the address an IP address (IPv6 in brackets);
// port 0 picks a free one.
std::optional<Failure> ReadWeb(const Option &option, const QString &value, Reading &reading)
{
    WebSettings &web = reading.line.options.web;
    web.blOn = true;
    // Without a colon this is -1, and mid(0) below is then the whole text, so "8080" is all port
    // and the address keeps its default.
    const int colon = value.lastIndexOf(QLatin1Char(':'));
    const QString portText = value.mid(colon + 1);
    if (colon >= 0) {
        const QString address = value.left(colon);
        // An address with colons but no brackets cannot be told from one with a port. The hint is
        // asked for with the port not optional, since --web needs one.
        if (!address.startsWith(QLatin1Char('[')) && address.contains(QLatin1Char(':')))
            return Refuse(option, BracketHint(address, portText, value, false));
        if (std::optional<Failure> failure = ReadAddress(option, address, web.address))
            return failure;
    }
    // Port() will not do here because it refuses 0, which --web takes. The pattern still keeps
    // signs out, and its five digits keep toInt from overflowing.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(portText).hasMatch() || portText.toInt() > option.range.Max)
        return Refuse(option, OutOfRange(option.range, portText));
    web.Port = quint16(portText.toInt());
    return Done();
}

// Each --web-origin as a browser names a page's origin: scheme://host[:port].
std::optional<Failure> ReadWebOrigins(const Option &option, const QString &, Reading &reading)
{
    static const QRegularExpression form(QStringLiteral("^[a-z][a-z0-9+.-]*://[^/?#\\s]+$"),
                                         QRegularExpression::CaseInsensitiveOption);
    for (const QString &origin : reading.parser.values(QLatin1String(option.name))) {
        if (!form.match(origin).hasMatch())
            return Refuse(option, QStringLiteral("'%1' is not an origin, scheme://host[:port]").arg(origin));
        reading.line.options.web.origins.append(origin);
    }
    return Done();
}

// Read once every value is known good, as the till would read its lines.
std::optional<Failure> ReadScriptFile(Reading &reading)
{
    DriveOptions &drive = reading.Drive();
    return LoadScript(drive.strScript, drive.scriptSteps);
}

std::optional<Failure> Print(const QString &text, Reading &reading)
{
    // The text is stored, not written, so an answer leaves through ReadCommandLine like any other
    // result.
    reading.line.output = text;
    return Done();
}

// The menu of --menu-file, made the till's; read before --menu prints it and
// before a script is checked against it.
std::optional<Failure> ReadMenu(Reading &reading)
{
    // PrintMenu calls this whether or not a file was named, so it must do nothing when there is
    // none.
    if (!reading.Set("menu-file"))
        return Done();
    const QString path = reading.Value("menu-file");
    QVector<Category> menu;
    QString strError;
    // The reader's text goes out without "--menu-file" before it, which keeps the FILE:LINE:
    // reason form that the help describes.
    if (!ReadMenuFile(path, menu, strError))
        return Failure{BadCommandLine, strError};
    // MenuJson, MenuFileText and MenuText in PrintMenu take no menu as an argument, so this has to
    // come before them.
    InstallCatalogue(menu, path);
    reading.line.options.menu = menu;
    reading.line.options.strMenuFile = path;
    return Done();
}

// --menu in the form --menu-format asks, or --menu-json.
std::optional<Failure> PrintMenu(const char *option, Reading &reading)
{
    const QString form = reading.Set("menu-format") ? reading.Value("menu-format") : QStringLiteral("list");
    // --menu-format has a Needs rule for --menu, but the options that answer run before the rules
    // are checked, so this combination has to be refused here. Comparing with a QLatin1String
    // compares the letters, not the pointers.
    if (option == QLatin1String("menu-json") && reading.Set("menu-format"))
        return Refuse(QStringLiteral("--menu-format"), QStringLiteral("cannot go with --menu-json"));
    // Tested before ReadMenu, so a wrong form is refused without opening the menu file.
    if (!QStringList{QStringLiteral("list"), QStringLiteral("text"), QStringLiteral("json")}.contains(form))
        return Refuse(QStringLiteral("--menu-format"), QStringLiteral("'%1' is not list, text or json").arg(form));
    if (std::optional<Failure> failure = ReadMenu(reading))
        return failure;
    // --menu --menu-format json and --menu-json print the same text.
    if (option == QLatin1String("menu-json") || form == QLatin1String("json"))
        return Print(QString::fromUtf8(MenuJson()), reading);
    return Print(form == QLatin1String("text") ? MenuFileText() : MenuText(), reading);
}

// A store's lane fills {lane} with its number: lane 1 is the till alone.
const char *const LaneHelp =
    "Run a store of N lanes, {range}, with no windows, in one process: lane K listens on --port plus K-1 (and "
    "serves its events on --events-port plus K-1), and its autopilot's seed is --seed plus K-1; {lane} in --connect, --udp, --log and --mqtt-topic stands for the lane's "
    "number. The lanes need --autopilot or --control, or both.";

// Shared by the rules of --lanes that keep out --record, --record-append and --serial.
const char *const StoreWhy = "it is one file or device, and a store has many lanes";

using R = Rule;

// The options, a row each, in the order of --help within its group. Made
// before main; nothing reads it before main either.
const std::vector<Option> optionTable = {
    {"help", "h", nullptr, Group::Operate, {}, {},
     [](const Option &, const QString &, Reading &r) { return Print(HelpText(), r); },
     "Show this help and exit.", "tilvara --help", false, true},
    {"version", nullptr, nullptr, Group::Operate, {}, {},
     [](const Option &, const QString &, Reading &r) {
         return Print(QStringLiteral("tilvara %1\n").arg(QLatin1String(TillVersion)), r);
     },
     "Show the version and exit.", "tilvara --version", false, true},
    {"menu", nullptr, nullptr, Group::Operate, {}, {},
     [](const Option &o, const QString &, Reading &r) { return PrintMenu(o.name, r); },
     "Print the menu, each category with its items and prices, and exit.", "tilvara --menu", false, true},
    {"menu-json", nullptr, nullptr, Group::Operate, {}, {},
     [](const Option &o, const QString &, Reading &r) { return PrintMenu(o.name, r); },
     "Print the menu as JSON and exit.", "tilvara --menu-json | jq -r '.categories[].items[].name'", false, true},
    // Read by --menu itself, which answers before any other option is read.
    {"menu-format", nullptr, "list|text|json", Group::Operate, {}, {R{R::Needs, {"menu"}}},
     [](const Option &, const QString &, Reading &) { return Done(); },
     "How --menu prints the menu: as a list with prices (default), in the plain form that --menu-file reads, "
     "or as JSON.",
     "tilvara --menu --menu-format text > menu.txt"},
    {"menu-file", nullptr, "FILE", Group::Operate, {}, {},
     [](const Option &, const QString &, Reading &r) { return ReadMenu(r); },
     "Sell the menu of FILE instead of the built-in one: the JSON of --menu-json, or the plain form, a "
     "category's name on a line of its own and then its items indented, '  Item = price'. Up to 3 categories "
     "of up to 6 items, prices whole from 1 to 1000000000, each name unique and fitting its button; a file "
     "that does not fit is refused with FILE:LINE: reason.",
     "tilvara --menu-file menu.txt"},
    {"format", nullptr, "FILE", Group::Operate, {}, {},
     [](const Option &, const QString &v, Reading &r) {
         QString strError;
         // An empty result is the sign of failure. The reason then goes out as StreamFormat gave
         // it, without the option's name.
         r.Stream().format = StreamFormat::Read(v, strError);
         if (!r.Stream().format)
             return std::optional<Failure>(Failure{BadCommandLine, strError});
         return Done();
     },
     "Write the stream's texts from the templates of FILE: a sale's start, an item line, a deleted line, the "
     "cancel line and the totals block (see The stream's texts from a template in the README); the events and "
     "the window keep theirs.",
     "tilvara --format examples/formats/receipt.fmt"},
    {"port", nullptr, "N", Group::Operate, PortRange, {},
     [](const Option &o, const QString &v, Reading &r) {
         // Port tests against PortRange itself, while the refusal takes its bounds from the row.
         // The row must keep PortRange for the two to agree.
         const std::optional<quint16> port = Port(v);
         if (!port)
             return std::optional<Failure>(Refuse(o, OutOfRange(o.range, v)));
         r.Stream().Port = *port;
         return Done();
     },
     "Listen for clients on TCP port N, {range} (default 8081).", "tilvara --port 8082"},
    {"listen", nullptr, "ADDRESS", Group::Operate, {}, {}, ReadListen,
     "Listen on this IP address only (default: every address).", "tilvara --listen 127.0.0.1"},
    {"no-listen", nullptr, nullptr, Group::Operate, {},
     {R{R::Excludes, {"port", "listen"}},
      R{R::Needs, {"connect", "udp", "serial", "mqtt"}, "needs a %1 target, or the stream reaches no one"}},
     [](const Option &, const QString &, Reading &r) {
         // ReadLanes and ReadEventsPort both look at this flag, so this row has to stay above
         // theirs.
         r.Stream().blListen = false;
         return Done();
     },
     "Do not listen; send only to the targets of --connect, --udp, --serial and --mqtt.",
     "tilvara --no-listen --connect 192.168.1.30:9100"},
    {"line-end", nullptr, "lf|crlf", Group::Operate, {}, {},
     [](const Option &o, const QString &v, Reading &r) {
         // "lf" is the default and changes nothing; it is only told apart from a word that is
         // neither.
         if (v == QLatin1String("crlf"))
             r.Stream().lineEnd = LineEnd::CRLF;
         else if (v != QLatin1String("lf"))
             return std::optional<Failure>(Refuse(o, QStringLiteral("'%1' is neither lf nor crlf").arg(v)));
         return Done();
     },
     "End lines in LF (default) or CR LF, on every output.", "tilvara --line-end crlf"},
    {"log", nullptr, "FILE", Group::Operate, {}, {},
     [](const Option &o, const QString &v, Reading &r) {
         // The log is opened by its owner, once.
         if (v.isEmpty())
             return std::optional<Failure>(Refuse(o, QStringLiteral("needs a file name")));
         // Filled in for lane 1, which serves a till alone. For a store, MakeLanes starts again
         // from the raw value for each lane.
         r.Stream().strLogFile = ForLane(v, 1);
         return Done();
     },
     "Append a JSON line for every write, client, target, line on standard error and outcome of a driving "
     "action to FILE.",
     "tilvara --log /tmp/tilvara-log.jsonl"},
    {"connect", nullptr, "HOST:PORT", Group::Receivers, {}, {},
     [](const Option &o, const QString &, Reading &r) { return ReadTargets(r, o.name, 1, r.Stream().connectTargets); },
     "Connect to a receiver that listens, and again whenever the connection fails (can be given more than "
     "once).",
     "tilvara --connect recorder.local:9100", true},
    {"connect-hold", nullptr, "N", Group::Receivers, {0, double(HeldWrites::MaxWrites), "a number of writes"},
     {R{R::Needs, {"connect"}}},
     [](const Option &o, const QString &v, Reading &r) {
         qulonglong writes = 0;
         std::optional<Failure> failure = Whole(o, v, writes);
         // Stored before the failure is looked at, as in several rows below. That works because
         // ReadCommandLine returns a fresh CommandLine on failure, so a refused number is not
         // used.
         r.Stream().ConnectHold = int(writes);
         return failure;
     },
     "Hold up to N writes, {range} (default: the most), and never more than 1 MiB, for a --connect receiver "
     "while it is away, and hand them on first once it is back; 0 sends it only what is written while it is "
     "there.",
     "tilvara --connect-hold 0 --connect display.local:9100"},
    {"retry", nullptr, "MIN[:MAX]", Group::Receivers, {0.05, 3600, "a number of seconds"},
     {R{R::Needs, {"connect", "udp", "serial", "mqtt"}}}, ReadRetry,
     "Try a target that is away again after MIN seconds, then after twice as long each time up to MAX, "
     "{range} (default 0.25:2; MIN alone: every MIN seconds); a success starts again at MIN.",
     "tilvara --retry 1:30 --connect recorder.local:9100"},
    {"udp", nullptr, "HOST:PORT", Group::Receivers, {}, {},
     [](const Option &o, const QString &, Reading &r) { return ReadTargets(r, o.name, 1, r.Stream().udpTargets); },
     "Send each write as one UDP datagram (can be given more than once).", "tilvara --udp 192.168.1.30:5000",
     true},
    {"frame", nullptr, "write|line|sale", Group::Receivers, {}, {R{R::Needs, {"udp", "mqtt"}}},
     [](const Option &o, const QString &v, Reading &r) {
         // The default, write, is listed too, so that it can be asked for by name.
         static const std::pair<const char *, Frame> frames[] = {
             {"write", Frame::Write}, {"line", Frame::Line}, {"sale", Frame::Sale}};
         for (const auto &[word, frame] : frames) {
             if (v == QLatin1String(word)) {
                 r.Stream().frame = frame;
                 // A sale is told by the built-in start, finish and cancel lines.
                 if (frame == Frame::Sale && r.Set("format"))
                     return std::optional<Failure>(Refuse(o, QStringLiteral("sale cannot go with --format: a sale is "
                                                                            "told by the built-in start, finish and "
                                                                            "cancel lines")));
                 return Done();
             }
         }
         return std::optional<Failure>(Refuse(o, QStringLiteral("'%1' is not write, line or sale").arg(v)));
     },
     "Cut the stream into the UDP datagrams and the broker's stream messages by write (default), by line, or "
     "by sale (start line to finish or cancel line; a line outside a sale alone); joined, they are the "
     "stream's bytes.",
     "tilvara --frame sale --udp 192.168.1.30:5000"},
    {"serial", nullptr, "DEVICE[:BAUD]", Group::Receivers, {}, {},
     [](const Option &o, const QString &, Reading &r) {
         // Walks all the values, as this row runs once for the lot. The first bad one ends the
         // reading.
         for (const QString &text : r.parser.values(QLatin1String(o.name))) {
             SerialLine serial;
             if (const std::optional<QString> reason = ReadSerial(text, serial))
                 return std::optional<Failure>(Refuse(o, *reason));
             r.Stream().serialLines.append(serial);
         }
         return Done();
     },
     "Send on a serial line, 8N1, default 9600 baud (can be given more than once).",
     "tilvara --serial /dev/ttyUSB0:19200", true},
    {"replay-log", nullptr, "FILE", Group::Drive, {},
     {R{R::Excludes, {"script", "autopilot", "control", "record", "lanes", "no-listen", "web"},
        "it serves a log's writes, with no till to drive"}},
     [](const Option &, const QString &v, Reading &r) {
         // Only the name is stored; nothing here opens the log.
         r.line.options.strReplayLog = v;
         return Done();
     },
     "Serve the writes recorded in a --log FILE to the clients of the port, byte for byte, with their recorded "
     "spacing (scaled by --speed), and exit 0 once the last has been delivered; the whole file is checked first.",
     "tilvara --replay-log lunch.jsonl --wait-clients 1 --speed 0"},
    {"script", nullptr, "FILE", Group::Drive, {}, {R{R::Excludes, {"autopilot"}}},
     [](const Option &, const QString &v, Reading &r) {
         // Only noted here. ReadValues loads the file after the last row, so a bad value elsewhere
         // on the line is reported before a fault in the script.
         r.Drive().strScript = v;
         return Done();
     },
     "Do the actions of a till script through the window (see Actions below); the whole file is checked first.",
     "tilvara --script sale.till"},
    {"exit", nullptr, nullptr, Group::Drive, {}, {R{R::Needs, {"script", "sales"}, "needs --script, or --autopilot with --sales"}},
     [](const Option &, const QString &, Reading &r) {
         // The rule can name --sales without --autopilot because --sales has a Needs rule of its
         // own for it.
         r.Drive().blExit = true;
         return Done();
     },
     "End the till, exit status 0, once the script or the autopilot's sales are done and the stream is "
     "delivered.",
     "tilvara --exit --script sale.till"},
    {"speed", nullptr, "FACTOR", Group::Drive, {0, 1000, "a factor"},
     {R{R::Needs, {"script", "autopilot", "control", "replay-log"}}},
     [](const Option &o, const QString &v, Reading &r) { return Decimal(o, v, r.Drive().Speed); },
     "Scale every wait by FACTOR, {range} (default 1), of a script, the autopilot, the control channel or "
     "--replay-log; 0 goes as fast as the window takes the actions.",
     "tilvara --speed 0 --script sale.till"},
    {"wait-clients", nullptr, "N", Group::Drive, {1, 10000, "a number of clients"},
     {R{R::Excludes, {"no-listen"}}, R{R::Needs, {"script", "autopilot", "replay-log"}}},
     [](const Option &o, const QString &v, Reading &r) {
         qulonglong clients = 0;
         std::optional<Failure> failure = Whole(o, v, clients);
         r.Drive().WaitClients = int(clients);
         return failure;
     },
     "Start the script, the autopilot or --replay-log once N clients, {range}, are connected to the stream.",
     "tilvara --wait-clients 1 --script sale.till"},
    {"record", nullptr, "FILE", Group::Drive, {}, {},
     [](const Option &o, const QString &v, Reading &r) { return Refused(o, RecordFile(v, r.Drive())); },
     "Write what is done on the till to FILE as a till script, with the real pauses as waits; what FILE "
     "held is replaced at the first action.",
     "tilvara --record lunch.till"},
    {"record-append", nullptr, "FILE", Group::Drive, {}, {R{R::Excludes, {"record"}}},
     [](const Option &o, const QString &v, Reading &r) {
         // Both rows write strRecord, so they exclude each other, and this flag tells the later
         // owner which of them was given.
         r.Drive().blRecordAppend = true;
         return Refused(o, RecordFile(v, r.Drive()));
     },
     "The same as --record, but the recording goes after what FILE holds.",
     "tilvara --record-append day.till"},
    {"autopilot", nullptr, nullptr, Group::Drive, {}, {},
     [](const Option &, const QString &, Reading &r) {
         r.Drive().blAutopilot = true;
         return Done();
     },
     "Ring up random but realistic sales until stopped.", "tilvara --autopilot --rate 30"},
    {"sales", nullptr, "N", Group::Drive, {1, 1000000000, "a number of sales"}, {R{R::Needs, {"autopilot"}}},
     [](const Option &o, const QString &v, Reading &r) { return Whole(o, v, r.Drive().Sales); },
     "Stop the autopilot after N sales, {range}.", "tilvara --sales 100 --autopilot --speed 0 --exit"},
    {"seed", nullptr, "N", Group::Drive, {}, {R{R::Needs, {"autopilot"}}},
     [](const Option &o, const QString &v, Reading &r) {
         // Any number, 0 included, can be a seed, so a flag of its own tells whether one was
         // given.
         r.Drive().blSeedGiven = true;
         return Refused(o, ReadSeed(v, r.Drive().Seed));
     },
     "Seed the autopilot, 0 to 18446744073709551615: the same seed gives the same stream (default: a new seed, "
     "shown on standard error).",
     "tilvara --seed 42 --autopilot"},
    {"rate", nullptr, "N", Group::Drive, {0.1, 60000, "a number of sales a minute"}, {R{R::Needs, {"autopilot"}}},
     [](const Option &o, const QString &v, Reading &r) { return Decimal(o, v, r.Drive().Rate); },
     "Autopilot sales a minute, {range} (default 6).", "tilvara --rate 60 --autopilot"},
    {"control", nullptr, nullptr, Group::Drive, {}, {},
     [](const Option &, const QString &, Reading &r) {
         r.Drive().blControl = true;
         return Done();
     },
     "Take action lines on a local socket in a folder of this user's own (XDG_RUNTIME_DIR, else tilvara-UID in "
     "TMPDIR or /tmp); each is answered with ok, refused: reason (the till would not take it; nothing of it is "
     "done) or error: reason (a line it cannot read). On a store (--lanes) each line names its lane: lane K "
     "ACTION.",
     "tilvara --control"},
    {"send", nullptr, "ACTION", Group::Drive, {}, {R{R::Alone, {"timeout"}}},
     [](const Option &o, const QString &, Reading &r) {
         // All the actions, in the order given. The Alone rule has refused every other option but
         // --timeout.
         r.Drive().sendActions = r.parser.values(QLatin1String(o.name));
         return Done();
     },
     "Send an action to a till started with --control, waiting for one to start up to --timeout; print its "
     "answer and exit: status 0 for ok, 3 for refused, 2 for a line the till cannot read, 1 when no till "
     "answers (can be given more than once; the first answer that is not ok ends it).",
     "tilvara --send 'item Coffee' --send cash", true},
    {"wait-ready", nullptr, nullptr, Group::Drive, {}, {R{R::Alone, {"timeout"}}},
     [](const Option &, const QString &, Reading &r) {
         // --send is not in this row's Alone list, nor this one in --send's, so the two cannot go
         // together.
         r.Drive().blWaitReady = true;
         return Done();
     },
     "Wait until a till started with --control answers on its control socket, then exit 0; exit 1 when none "
     "does within --timeout (a stopped till is not ready).",
     "tilvara --wait-ready && tilvara --send 'item Tea'"},
    {"timeout", nullptr, "S", Group::Drive, {0, 3600, "a number of seconds"}, {R{R::Needs, {"send", "wait-ready"}}},
     [](const Option &o, const QString &v, Reading &r) {
         double seconds = 0;
         std::optional<Failure> failure = Decimal(o, v, seconds);
         // Fractions of a second become whole milliseconds: 0.25 gives 250, and the most, 3600,
         // gives 3600000, which fits an int.
         r.Drive().TimeoutMs = int(std::lround(seconds * 1000));
         return failure;
     },
     "How long --send and --wait-ready wait for a till to take the connection, and then for each answer (at "
     "least 1 s, plus the wait a line asks for), in seconds, {range} (default 10).",
     "tilvara --timeout 30 --wait-ready"},
    {"lanes", nullptr, "N", Group::Store, {1, 1000, "a number of lanes"},
     {R{R::Excludes, {"script"}, "a script is the sale of one till; run it on one, or give the lanes --autopilot or --control"},
      R{R::Needs, {"autopilot", "control"}},
      R{R::Excludes, {"clean-port"}, "it is one port, and a store has many lanes"}, R{R::Excludes, {"record"}, StoreWhy},
      R{R::Excludes, {"record-append"}, StoreWhy},
      R{R::Excludes, {"serial"}, StoreWhy},
      R{R::EachLane, {"log"}, "each lane needs a file of its own: put {lane} in the name"},
      R{R::EachLane, {"mqtt-topic"},
        "each lane needs a topic of its own: put {lane} in the prefix, or leave the default, which holds the "
        "lane's port"}},
     ReadLanes, LaneHelp, "tilvara --lanes 50 --autopilot --log /tmp/lane{lane}.jsonl"},
    {"faults", nullptr, "KINDS", Group::Faults, {}, {},
     [](const Option &o, const QString &v, Reading &r) { return Refused(o, ParseFaultRules(v, r.Stream().faults.rules)); },
     "Put faults on the stream on purpose, to test a receiver: KINDS is KIND=RATE[:TIME], comma-separated, RATE "
     "from 0 to 1 (the chance for one line, or one message), with the kinds split, delay:TIME, stall:TIME, reset, duplicate, drop, garble and line-end "
     "(see Testing a receiver in the README). The window, --log and --record keep the true stream; --log "
     "records each fault.",
     "tilvara --faults split=0.2,delay=0.1:300ms"},
    {"fault-seed", nullptr, "N", Group::Faults, {}, {R{R::Needs, {"faults"}}},
     [](const Option &o, const QString &v, Reading &r) {
         // As with --seed, a flag marks a given seed because 0 is a valid one. The seed itself
         // goes into the stream's settings, which MakeLanes copies to each lane.
         r.line.options.blFaultSeedGiven = true;
         return Refused(o, ReadSeed(v, r.Stream().faults.Seed));
     },
     "Seed the faults, 0 to 18446744073709551615: the same seed, actions and clients give the same faults at "
     "the same places (default: a new seed, shown on standard error).",
     "tilvara --fault-seed 7 --faults drop=0.1"},
    {"faults-on", nullptr, "LIST", Group::Faults, {}, {R{R::Needs, {"faults"}}},
     [](const Option &o, const QString &v, Reading &r) {
         // Read after --faults, whose kinds it is judged with.
         if (std::optional<Failure> failure = Refused(o, ParseFaultOutputs(v, r.Stream().faults.outputs)))
             return failure;
         return Refused(o, FaultSettingsReason(r.Stream().faults));
     },
     "Put the faults only on these outputs, comma-separated: tcp, connect, udp, serial, mqtt and events, the "
     "clients of --events-port (default: all).",
     "tilvara --faults-on tcp,udp --faults garble=0.05"},
    {"clean-port", nullptr, "P", Group::Faults, PortRange, {R{R::Excludes, {"no-listen"}}},
     [](const Option &o, const QString &v, Reading &r) {
         const std::optional<quint16> port = Port(v);
         if (!port)
             return std::optional<Failure>(Refuse(o, OutOfRange(o.range, v)));
         // The row of --port is higher up, so its value is final by now; without --port the
         // comparison is with the default.
         if (*port == r.Stream().Port)
             return std::optional<Failure>(Refuse(o, QStringLiteral("%1 is the stream's own port").arg(*port)));
         r.Stream().CleanPort = *port;
         return Done();
     },
     "Serve the same stream, without faults, on TCP port P, {range}, as well.",
     "tilvara --clean-port 8091 --faults reset=0.01"},
    {"mqtt", nullptr, "HOST[:PORT]", Group::Broker, {}, {},
     [](const Option &o, const QString &v, Reading &r) {
         StreamEndpoint endpoint;
         if (const std::optional<QString> reason = ReadEndpoint(v, endpoint, MqttBroker::DefaultPort))
             return std::optional<Failure>(Refuse(o, *reason));
         r.Stream().mqtt.strHost = endpoint.strHost;
         r.Stream().mqtt.Port = endpoint.Port;
         return Done();
     },
     "Publish the stream, the sale's events and the till's status to an MQTT broker (default port 1883), and "
     "connect again whenever the connection fails.",
     "tilvara --mqtt broker.local"},
    {"mqtt-topic", nullptr, "PREFIX", Group::Broker, {}, {R{R::Needs, {"mqtt"}}},
     [](const Option &, const QString &v, Reading &r) {
         // As with --log, this fills in lane 1, and MakeLanes goes back to the raw prefix for the
         // other lanes and checks each again.
         r.Stream().mqtt.strTopic = ForLane(v, 1);
         return CheckTopic(r.Stream().mqtt.strTopic, 1);
     },
     "Publish under PREFIX/stream, PREFIX/events and PREFIX/status (default tilvara/HOST/PORT: this machine's "
     "name and the stream's port).",
     "tilvara --mqtt-topic store7/lane3 --mqtt broker.local"},
    {"mqtt-qos", nullptr, "0|1|2", Group::Broker, {0, 2, "a QoS level"}, {R{R::Needs, {"mqtt"}}},
     [](const Option &o, const QString &v, Reading &r) {
         qulonglong qos = 0;
         std::optional<Failure> failure = Whole(o, v, qos);
         r.Stream().mqtt.Qos = int(qos);
         return failure;
     },
     "Publish every message at this QoS, {range} (default 1: at least once); at 2 (exactly once) the till keeps a "
     "persistent session under its topic prefix as the client id, so that a broker that saves its sessions "
     "gives each message once, across its restart too.",
     "tilvara --mqtt-qos 2 --mqtt broker.local"},
    {"mqtt-user", nullptr, "NAME", Group::Broker, {}, {R{R::Needs, {"mqtt"}}},
     [](const Option &o, const QString &v, Reading &r) {
         r.Stream().mqtt.strUser = v;
         return v.isEmpty() ? std::optional<Failure>(Refuse(o, QStringLiteral("needs a name"))) : Done();
     },
     "Log in to the broker as NAME.", "tilvara --mqtt-user till7 --mqtt broker.local"},
    {"mqtt-password-file", nullptr, "FILE", Group::Broker, {}, {R{R::Needs, {"mqtt"}}, R{R::Needs, {"mqtt-user"}}},
     ReadPasswordFile,
     "Read the password of --mqtt-user from FILE, once at start (one line; only its owner may read it).",
     "tilvara --mqtt-password-file pass --mqtt-user till7 --mqtt hq"},
    {"mqtt-ca", nullptr, "FILE", Group::Broker, {}, {R{R::Needs, {"mqtt"}}},
     [](const Option &o, const QString &v, Reading &r) {
         QByteArray certificates;
         // Filled by ReadRegularFile and then ignored: a certificate is public, so it may be
         // readable by others, unlike the password file.
         mode_t mode = 0;
         if (const std::optional<QString> reason = ReadRegularFile(v, certificates, mode))
             return std::optional<Failure>(Refuse(o, *reason));
         // The library would take any file here, and only the first TLS
         // handshake would fail, with no word on why.
         if (QSslCertificate::fromData(certificates, QSsl::Pem).isEmpty())
             return std::optional<Failure>(Refuse(o, QStringLiteral("'%1' holds no PEM certificate").arg(v)));
         // Only the name is kept; the bytes read above served the test alone.
         r.Stream().mqtt.strCaFile = v;
         return Done();
     },
     "Connect to the broker with TLS, checking its certificate against the CA in FILE (PEM).",
     "tilvara --mqtt-ca /etc/ssl/store-ca.pem --mqtt broker.local:8883"},
    {"web", nullptr, "[ADDRESS:]PORT", Group::Web, {0, 65535, "a port number"}, {}, ReadWeb,
     "Serve read-only web pages of the till on PORT, {range} (0 picks a free one, which standard error "
     "names), of ADDRESS (default 127.0.0.1): the live sale at /, every lane at /store, an overlay for video "
     "at /overlay?lane=K&clear=S, and the WebSocket feeds /stream and /events.",
     "tilvara --web 8080"},
    {"web-origin", nullptr, "ORIGIN", Group::Web, {}, {R{R::Needs, {"web"}}}, ReadWebOrigins,
     "Let pages of ORIGIN (scheme://host[:port]) open the WebSocket feeds of --web too; by default only the "
     "till's own pages may (can be given more than once).",
     "tilvara --web-origin http://mixer.local:8000 --web 8080", true},
    // Last, so that the ports it must keep clear of are read before it.
    {"events-port", nullptr, "P", Group::Receivers, PortRange,
     {R{R::Excludes, {"replay-log"}, "a log played again has no sales to tell of"}}, ReadEventsPort,
     "Serve the sale's events, one JSON object a line as the broker's PREFIX/events has them, to every TCP "
     "client of port P, {range}, on the address of --listen; lane K of a store serves its own on P plus K-1.",
     "tilvara --events-port 8090"},
};

const std::vector<Option> &Options()
{
    return optionTable;
}

const Option *Find(const char *name)
{
    // Compares long names only, so a one-letter name is not found and gives null.
    for (const Option &option : Options())
        if (qstrcmp(option.name, name) == 0)
            return &option;
    return nullptr;
}

// "--a", "--a or --b", "--a, --b or --c".
QString Names(const std::vector<const char *> &names)
{
    QString text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += i + 1 == names.size() ? QStringLiteral(" or ") : QStringLiteral(", ");
        text += OptionName(names[i]);
    }
    return text;
}

// The first of the option's rules that the command line breaks.
std::optional<Failure> CheckRules(const Option &option, const Reading &reading)
{
    for (const Rule &rule : option.rules) {
        const auto given = [&reading](const char *other) { return reading.Set(other); };
        // One of the named options is enough. Several needs that must all be met are written as
        // several rules.
        if (rule.kind == Rule::Needs && std::none_of(rule.others.cbegin(), rule.others.cend(), given)) {
            // A why without %1 goes out as it stands. It is tested first because QString::arg
            // prints a warning when there is no place to fill.
            QString why = rule.why ? QString::fromUtf8(rule.why) : QStringLiteral("needs %1");
            return Refuse(option, why.contains(QLatin1String("%1")) ? why.arg(Names(rule.others)) : why);
        }
        if (rule.kind == Rule::Excludes && std::any_of(rule.others.cbegin(), rule.others.cend(), given)) {
            const QString why = rule.why ? QStringLiteral(": ") + QString::fromUtf8(rule.why) : QString();
            // Names all of the rule's options, not just the one given: --no-listen beside --port
            // is told "cannot go with --port or --listen".
            return Refuse(option, QStringLiteral("cannot go with ") + Names(rule.others) + why);
        }
        // ReadLanes has not run yet, so the count is taken straight from the text. Text that is no
        // number gives 0 here, skips the rule and is refused by ReadLanes afterwards.
        if (rule.kind == Rule::EachLane) {
            // Lanes that share a file or a topic would mix their records there.
            const bool lanes = reading.Value(option.name).toULongLong() > 1;
            // The refusal is put in the other option's name, because that is the value to change:
            // "--log: each lane needs a file of its own...".
            for (const char *other : rule.others)
                if (lanes && reading.Set(other) && !reading.Value(other).contains(LanePlaceholder))
                    return Refuse(OptionName(other), QString::fromUtf8(rule.why));
        }
        if (rule.kind != Rule::Alone)
            continue;
        // A client of a running till: nothing else to start.
        for (const Option &other : Options()) {
            // The option itself is in the table too and must be let through. The others are
            // matched by their letters, since equal string literals need not share an address.
            const bool allowed = &other == &option
                || std::any_of(rule.others.cbegin(), rule.others.cend(),
                               [&other](const char *name) { return qstrcmp(name, other.name) == 0; });
            if (!allowed && reading.Set(other.name))
                return Refuse(option, QStringLiteral("cannot go with ") + OptionName(other.name));
        }
    }
    return std::nullopt;
}

// Every option with a value is given once, but the ones that add one more;
// then every option's rules, in the table's order.
std::optional<Failure> CheckCombinations(const Reading &reading)
{
    // A loop of its own, so a repeated option is reported before any broken rule. Flags may be
    // repeated, as a second one changes nothing.
    for (const Option &option : Options()) {
        const QString name = QLatin1String(option.name);
        if (option.valueName && !option.repeatable && reading.parser.values(name).size() > 1)
            return Refuse(option, QStringLiteral("given more than once"));
    }
    for (const Option &option : Options()) {
        if (!reading.Set(option.name))
            continue;
        if (std::optional<Failure> failure = CheckRules(option, reading))
            return failure;
    }
    return std::nullopt;
}

// The lanes of a store, each with its port and {lane} filled in.
std::optional<Failure> MakeLanes(Reading &reading)
{
    const StreamSettings &stream = reading.Stream();
    QVector<StreamSettings> &lanes = reading.line.options.lanes;
    lanes.reserve(reading.Lanes);
    for (int lane = 1; lane <= reading.Lanes; ++lane) {
        // Starts as a full copy, so whatever is not set again below, such as the retry pauses and
        // the faults, is the same in every lane.
        StreamSettings own = stream;
        own.Lane = lane;
        // ReadLanes has checked that the last lane's port is within range, so the cast loses
        // nothing: from 8081, lane 3 gets 8083.
        own.Port = quint16(stream.Port + lane - 1);
        // 0 means that no events are served, and must stay 0 for each lane. Otherwise
        // ReadEventsPort has checked that the sum stays within range.
        if (stream.EventsPort != 0)
            own.EventsPort = quint16(stream.EventsPort + lane - 1);
        // Without --log the raw value is empty and stays so.
        own.strLogFile = ForLane(reading.Value("log"), lane);
        if (own.mqtt.IsSet() && reading.Set("mqtt-topic")) {
            // Read again from the command line because the copied topic already has lane 1's
            // number in it. Other lanes can turn out differently, so each is checked.
            own.mqtt.strTopic = ForLane(reading.Value("mqtt-topic"), lane);
            if (std::optional<Failure> failure = CheckTopic(own.mqtt.strTopic, lane))
                return failure;
        }
        // For an option that was not given, ReadTargets finds no values and leaves the list empty.
        for (const auto &[option, targets] : {std::pair{"connect", &own.connectTargets}, std::pair{"udp", &own.udpTargets}})
            if (std::optional<Failure> failure = ReadTargets(reading, option, lane, *targets))
                return failure;
        lanes.append(own);
    }
    return std::nullopt;
}

// Qt's parser says which option in quotes; the till's line names it first.
Failure ParseError(const QCommandLineParser &parser)
{
    if (!parser.unknownOptionNames().isEmpty()) {
        const QString name = parser.unknownOptionNames().first();
        return Refuse(OptionName(name), QStringLiteral("unknown option (see tilvara --help)"));
    }
    const QString text = parser.errorText();
    const QRegularExpressionMatch quoted = QRegularExpression(QStringLiteral("'([^']*)'")).match(text);
    // Qt quotes the option as it was typed, dashes included, so this is not passed through
    // OptionName.
    const QString option = quoted.hasMatch() ? quoted.captured(1) : QString();
    // Goes by Qt's English wording: "Missing value after '--port'." becomes "--port: needs a
    // value". A text that begins in neither of the two ways goes out whole at the end.
    if (text.startsWith(QLatin1String("Missing value")))
        return Refuse(option, QStringLiteral("needs a value"));
    if (text.startsWith(QLatin1String("Unexpected value")))
        return Refuse(option, QStringLiteral("takes no value"));
    return Refuse(option.isEmpty() ? QStringLiteral("command line") : option, text);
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
        // Once "--" has been seen this stays true, so a later "-style" is left alone as a plain
        // word.
        optionsEnded = optionsEnded || argument == QLatin1String("--");
        // The first argument is the program's name, and it is kept even if it begins with a dash.
        if (i == 0 || optionsEnded || !argument.startsWith(QLatin1Char('-'))) {
            kept << argument;
            continue;
        }
        const QString bare = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        const int equals = bare.indexOf(QLatin1Char('='));
        // "--style=fusion" is one argument and is taken whole. "--platform=x" is not of the listed
        // kinds, so it is kept, and the till's parser then refuses it as unknown.
        if (equals >= 0 && withEquals.contains(bare.left(equals))) {
            taken << argument;
        } else if (equals < 0 && QtValueOptions().contains(bare)) {
            taken << argument;
            // The value is taken whatever it looks like, even with a dash in front. As the last
            // argument the option is taken alone. "-platform offscreen --port 8082" leaves only
            // --port 8082 for the till.
            if (i + 1 < arguments.size())
                taken << arguments[++i];
        } else if (equals < 0 && QtFlagOptions().contains(bare)) {
            taken << argument;
        } else {
            kept << argument;
        }
    }
    // Assigned after the loop, which holds references into the old list.
    arguments = kept;
    return taken;
}

// Lines of at most 79 columns, indented by six.
QString Wrapped(const QString &text)
{
    const QString indent = QStringLiteral("      ");
    QString out;
    QString line;
    for (const QString &word : text.split(QLatin1Char(' '))) {
        // The 1 is the space before the word, so six of indent leave 73 columns for words. A
        // longer word gets a line of its own, uncut, and the empty-line test keeps a blank line
        // from going before it.
        if (!line.isEmpty() && indent.size() + line.size() + 1 + word.size() > 79) {
            out += indent + line + QLatin1Char('\n');
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    // The last line is still waiting when the loop ends, so it is added here.
    return out + indent + line + QLatin1Char('\n');
}

QStringList NamesOf(const Option &option)
{
    QStringList names;
    // The letter goes first, so the help shows "-h, --help". The parser is given the same list.
    if (option.letter)
        names << QLatin1String(option.letter);
    return names << QLatin1String(option.name);
}

QString HelpEntry(const Option &option)
{
    QStringList names;
    for (const QString &name : NamesOf(option))
        names << OptionName(name);
    QString head = QStringLiteral("  ") + names.join(QStringLiteral(", "));
    if (option.valueName)
        head += QLatin1Char(' ') + QLatin1String(option.valueName);
    return head + QLatin1Char('\n') + Wrapped(Help(option)) + QStringLiteral("      Example: ")
        + QString::fromUtf8(option.example) + QLatin1Char('\n');
}

// The options given, each read in the table's order.
std::optional<Failure> ReadValues(Reading &reading)
{
    // Table order is a rule here: --lanes looks at --port, --faults-on at --faults, and
    // --events-port at --lanes, --clean-port and --web, each of which has its row earlier.
    for (const Option &option : Options()) {
        if (!reading.Set(option.name) || option.answers)
            continue;
        const QString value = option.valueName ? reading.Value(option.name) : QString();
        if (std::optional<Failure> failure = option.apply(option, value, reading))
            return failure;
    }
    // Comes after the loop so that the copies include the last row, --events-port.
    if (reading.Lanes > 0)
        if (std::optional<Failure> failure = MakeLanes(reading))
            return failure;
    return reading.Set("script") ? ReadScriptFile(reading) : std::nullopt;
}

std::optional<Failure> ReadAll(Reading &reading)
{
    // A word that is no option is an error, even beside --help or --menu.
    if (!reading.parser.positionalArguments().isEmpty())
        return Refuse(QStringLiteral("'%1'").arg(reading.parser.positionalArguments().first()),
                      QStringLiteral("not an option (options start with --)"));
    // The first in the table wins, so --help beside --version prints the help. The combinations
    // and values of the other options are not checked then.
    for (const Option &option : Options())
        if (option.answers && reading.Set(option.name))
            return option.apply(option, QString(), reading);
    // Comes before any value is read, so the readers can count on the rules being met.
    if (std::optional<Failure> failure = CheckCombinations(reading))
        return failure;
    return ReadValues(reading);
}

} // namespace

QString HelpText()
{
    QString text = QStringLiteral(
        "Usage: tilvara [options]\n"
        "A point-of-sale till that streams every step of a sale as text lines to every\n"
        "TCP client on port 8081, and to the receivers named below.\n");
    // A new Group has to be added to this list as well, or its options would be missing from the
    // help.
    for (Group group : {Group::Operate, Group::Receivers, Group::Drive, Group::Store, Group::Faults, Group::Broker,
                        Group::Web}) {
        text += QStringLiteral("\n%1:\n").arg(QLatin1String(GroupTitle(group)));
        // Picks a group's rows from anywhere in the table, which lets --events-port be read last
        // and still be shown among the receivers.
        for (const Option &option : Options())
            if (option.group == group)
                text += HelpEntry(option);
    }
    text += ActionHelpText();
    text += QStringLiteral("\nA bad option, value or script line ends the till at once with status 2.\n");
    return text;
}

QStringList DecodeArguments(int argc, const char *const *argv)
{
    QStringList arguments;
    // Only a UTF-8 locale gets the byte-by-byte reading below; in any other, Qt's own conversion
    // is used.
    const bool utf8 = QTextCodec::codecForLocale()->mibEnum() == Utf8Mib;
    for (int i = 0; i < argc; ++i) {
        const QByteArray bytes(argv[i]);
        if (!utf8) {
            arguments << QString::fromLocal8Bit(bytes);
            continue;
        }
        // Each byte that is no part of UTF-8 is kept as the lone surrogate
        // U+DC00 + byte, which no valid text holds, where Qt would put U+FFFD:
        // an option that must be UTF-8 can tell it from a real U+FFFD.
        QString text;
        // The start of the valid bytes not yet converted; those from run up to at are known to be
        // good UTF-8.
        int run = 0;
        for (int at = 0; at < bytes.size();) {
            const int length = Utf8Length(bytes, at);
            if (length > 0) {
                at += length;
                continue;
            }
            // Converts the good run and then adds the bad byte: 61 FF 62 becomes "a", U+DCFF, "b".
            // In a sequence cut short each byte is handled by itself, so E2 82 at the end gives
            // U+DCE2 and U+DC82.
            text += QString::fromUtf8(bytes.constData() + run, at - run) + QChar(ushort(0xDC00 + uchar(bytes[at])));
            run = ++at;
        }
        arguments << text + QString::fromUtf8(bytes.constData() + run, bytes.size() - run);
    }
    return arguments;
}

CommandLine ReadCommandLine(const QStringList &arguments)
{
    QStringList own = arguments;
    CommandLine line;
    // Must come before the parser, which would call "-platform" an unknown option.
    line.qtOptions = TakeQtOptions(own);

    QCommandLineParser parser;
    // "-port" is one option, not the letters p, o, r, t.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // A flag has a null valueName, which becomes an empty string here, and that tells
    // QCommandLineOption that it takes no value.
    for (const Option &option : Options())
        parser.addOption(QCommandLineOption(NamesOf(option), Help(option), QLatin1String(option.valueName)));
    // parse() only reports, whereas process() would print the error and end the program itself.
    if (!parser.parse(own)) {
        line.failure = ParseError(parser);
        return line;
    }
    // The built-in menu unless this command line names a file.
    InstallCatalogue(BuiltInCatalogue(), {});
    Reading reading{parser, line};
    if (std::optional<Failure> failure = ReadAll(reading)) {
        // A fresh one, so that no half-read setting leaves with the failure. The rows that store a
        // value before reporting it rely on this.
        CommandLine failed;
        failed.failure = failure;
        return failed;
    }
    return line;
}

std::vector<OptionSummary> OptionSummaries()
{
    std::vector<OptionSummary> summaries;
    for (const Option &option : Options()) {
        OptionSummary summary{OptionName(option.name), {}, {}, {}, {}};
        if (option.range.what) {
            summary.strRange = RangeText(option.range);
            // Half the span past the top: a port gives 65535 + 32767, which is 98302, and
            // --mqtt-qos gives 3. This is above Max for any range wider than a single value.
            summary.strOutOfRange = Bound(option.range.Max + (option.range.Max - option.range.Min) / 2);
            // Built by the same two functions that refuse a real value, so the text matches what
            // the readers of these options say.
            summary.strRefusal = Refuse(option, OutOfRange(option.range, summary.strOutOfRange)).strLine;
        }
        // A flag that meets each need, else the first option named, with the
        // value of its own example.
        for (const Rule &rule : option.rules) {
            if (rule.kind != Rule::Needs)
                continue;
            // A flag is preferred because it needs no value: --timeout gets --wait-ready.
            // --connect-hold has no flag to choose, so it gets the first name, --connect.
            const auto flag = std::find_if(rule.others.cbegin(), rule.others.cend(),
                                           [](const char *name) { return !Find(name)->valueName; });
            const Option &need = *Find(flag != rule.others.cend() ? *flag : rule.others.front());
            summary.needs << OptionName(need.name);
            if (need.valueName) {
                const QStringList words = QString::fromUtf8(need.example).split(QLatin1Char(' '));
                // The word after the option in its own example: for --connect the words are
                // tilvara, --connect and recorder.local:9100, so the third is taken. value() gives
                // an empty string past the end of the list.
                summary.needs << words.value(words.indexOf(OptionName(need.name)) + 1);
            }
        }
        summaries.push_back(summary);
    }
    return summaries;
}
