// The command line: what each option sets, the one line and status 2 of
// every bad one, and the real program reading it before it needs a display.

#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "app/CommandLine.h"
#include "tests/shared/RawClient.h"
#include "tests/shared/TillProcess.h"

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

// Checks how the till's options are read, first inside the test and then from outside. Rows of
// text go through Arguments into ReadCommandLine, and the settings, printed text or failure that
// come back are compared with what the row expects. Other tests start the real executable through
// TillProcess, often by way of RunTill, and look at its exit code, its output and the libraries it
// loads. The help text and the manual page are held against the table that OptionSummaries
// returns. The tests share one temporary folder: initTestCase makes it the runtime directory and
// creates a certificate in it, so it has to run before the data functions that put files there.
Q_DECLARE_METATYPE(StreamSettings)
Q_DECLARE_METATYPE(QVector<StreamSettings>)

namespace {

// Puts the program's name in front, where main's argument 0 stands, and splits the rest at white
// space outside double quotes. So --mqtt-topic "store7/lane 3" becomes two arguments, the second
// with its space kept, and a quoted tab or newline survives too. An empty line gives a list of the
// name alone.
QStringList Arguments(const QString &line)
{
    return QStringList{QStringLiteral("tilvara")} + QProcess::splitCommand(line);
}

// Goes field by field so that a failure names the field that differs. A field added to
// StreamSettings has to be added here as well, or the tests of settings will not notice a wrong
// value in it. A failing QCOMPARE returns from this function and not from its caller, so a caller
// that goes on afterwards has to ask whether the test has failed.
void CompareSettings(const StreamSettings &actual, const StreamSettings &expected)
{
    QCOMPARE(actual.blListen, expected.blListen);
    QCOMPARE(actual.listenAddress, expected.listenAddress);
    QCOMPARE(actual.Port, expected.Port);
    QCOMPARE(actual.connectTargets, expected.connectTargets);
    QCOMPARE(actual.ConnectHold, expected.ConnectHold);
    QCOMPARE(actual.retry.FirstMs, expected.retry.FirstMs);
    QCOMPARE(actual.retry.LastMs, expected.retry.LastMs);
    QCOMPARE(actual.udpTargets, expected.udpTargets);
    QCOMPARE(actual.serialLines, expected.serialLines);
    QCOMPARE(actual.lineEnd, expected.lineEnd);
    QCOMPARE(actual.frame, expected.frame);
    QCOMPARE(actual.strLogFile, expected.strLogFile);
    QCOMPARE(actual.mqtt.strHost, expected.mqtt.strHost);
    QCOMPARE(actual.mqtt.Port, expected.mqtt.Port);
    QCOMPARE(actual.mqtt.strTopic, expected.mqtt.strTopic);
    QCOMPARE(actual.mqtt.strUser, expected.mqtt.strUser);
    QCOMPARE(actual.mqtt.password, expected.mqtt.password);
    QCOMPARE(actual.mqtt.strCaFile, expected.mqtt.strCaFile);
    QCOMPARE(actual.mqtt.Qos, expected.mqtt.Qos);
    QCOMPARE(actual.Lane, expected.Lane);
    // The fault rules and outputs are compared with their own operator==, and a failure here says
    // that they differ without showing the values.
    QVERIFY(actual.faults.rules == expected.faults.rules);
    QVERIFY(actual.faults.outputs == expected.faults.outputs);
    QCOMPARE(actual.faults.Seed, expected.faults.Seed);
    QCOMPARE(actual.CleanPort, expected.CleanPort);
    QCOMPARE(actual.EventsPort, expected.EventsPort);
}

// A file in the folder with these bytes and permissions.
QString MakeFile(const QTemporaryDir &folder, const QString &strName, const QByteArray &bytes,
                 QFileDevice::Permissions permissions)
{
    // Truncate lets a name be used again: "password" is written once by goodOptions_data and once
    // more, with other bytes, by badOptions_data. That works because QtTest calls a data function
    // just before its own test's rows, so the rows of goodOptions are done with the file by then.
    QFile file(folder.filePath(strName));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    file.close();
    // Set after writing, and explicitly, because a newly created file gets permissions that depend
    // on the umask. The password rows turn on the exact mode: the owner's alone is accepted, one
    // more reader is refused.
    file.setPermissions(permissions);
    return file.fileName();
}

// Mode 0600. Rows that need a file others can read add ReadGroup or ReadOther to it.
constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The real till, with no display to open a window on: anything that needs
// one would fail with Qt's own complaint instead of the expected result. Its
// runtime directory is the test's own (initTestCase).
struct Run {
    // Stays -1 when the program did not end in time or was ended by a signal. No row expects -1,
    // so either case fails the comparison of exit codes.
    int ExitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Starts the program, waits up to msecs for its end and collects both streams. When the time runs
// out it returns at once, with exit code -1 and both texts empty, so the caller's comparison is
// what reports it.
Run RunTill(const QStringList &arguments, int msecs = 20000)
{
    // The runtime directory is the one initTestCase put in the environment. The expected messages
    // of --send and --wait-ready hold that folder's path, so the program has to be started with
    // the same one.
    TillProcess till(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    Run run;
    if (!till.Run(arguments, msecs))
        return run;
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is turned into -1
    // and cannot pass for a status of the till.
    run.ExitCode = till.process.exitStatus() == QProcess::NormalExit ? till.process.exitCode() : -1;
    run.standardOutput = till.ReadStandardOutput();
    run.standardError = till.ReadStandardError();
    return run;
}

} // namespace

// QtTest runs the private slots in the order they are declared here, initTestCase first. A slot
// whose name ends in _data fills the table for the slot of the same name without the ending, which
// then runs once a row and fetches the columns by name.
class tst_CommandLine : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void goodOptions_data();
    void goodOptions();
    void badOptions_data();
    void badOptions();
    void storeLanes_data();
    void storeLanes();
    void webPages_data();
    void webPages();
    void helpListsEveryOptionWithExample();
    void manPageListsEveryOption();
    void rangesAreTheRows();
    void helpGroups_data();
    void helpGroups();
    void programReadsItBeforeAnyWindow_data();
    void programReadsItBeforeAnyWindow();
    void laneListensOnItsPortAndTakenPortIsSaid();
    void answersLoadNoWindowLibrary_data();
    void answersLoadNoWindowLibrary();
    void windowModuleMissing_data();
    void windowModuleMissing();
    void topicBytesAsGiven_data();
    void topicBytesAsGiven();
    void writeErrorOnStandardOutput_data();
    void writeErrorOnStandardOutput();
    void unreachableDisplayIsMissing_data();
    void unreachableDisplayIsMissing();

private:
    // Lives as long as the test object and is removed with its files when that is destroyed. It
    // holds the password, certificate, menu and script files of the rows and serves as the runtime
    // directory, so a name used in one data function is visible to the later ones.
    QTemporaryDir folder;
    // A real certificate, made by openssl.
    QByteArray caPem;
};

// Runs once before the other slots; if it fails, QtTest runs none of them. The certificate is made
// on the spot, valid for two days, so the rows do not depend on a stored one that could have
// expired.
void tst_CommandLine::initTestCase()
{
    QVERIFY(folder.isValid());
    // Has to come before any till is started, since RunTill and the test of the taken port read
    // the variable back to choose the program's runtime directory.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder.path()));
    QProcess openssl;
    openssl.setWorkingDirectory(folder.path());
    // openssl writes its complaints to standard error. With the channels merged, readAll in the
    // check below shows them when the command fails.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                              "-nodes", "-days", "2", "-subj", "/CN=tst", "-keyout", "ca.key", "-out",
                                              "made-ca.pem"});
    // waitForFinished is also false when openssl could not be started at all, so a machine without
    // it fails here and not later in the rows that need a certificate.
    QVERIFY2(openssl.waitForFinished(30000) && openssl.exitCode() == 0, openssl.readAll().constData());
    QFile made(folder.filePath(QStringLiteral("made-ca.pem")));
    QVERIFY(made.open(QIODevice::ReadOnly));
    // Kept as bytes so that goodOptions_data can write them to a file of its own with the
    // permissions its row wants.
    caPem = made.readAll();
}

// An expected value starts from a default StreamSettings and changes what its line should set, so
// a row also demands that the other fields keep their defaults. The << operator copies the value
// into the row. That is why sales, broker and replacement can be changed and used again for the
// next row without touching the earlier one.
void tst_CommandLine::goodOptions_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<StreamSettings>("expected");

    // An empty command line has to give exactly the settings a default-constructed StreamSettings
    // holds; defaults in the reader and defaults in the type may not drift apart.
    const StreamSettings plain;
    QTest::newRow("none: the plain till") << "" << plain;

    StreamSettings lane;
    lane.Port = 8082;
    lane.listenAddress = QHostAddress(QStringLiteral("127.0.0.1"));
    QTest::newRow("port and address") << "--port 8082 --listen 127.0.0.1" << lane;
    QTest::newRow("with =") << "--port=8082 --listen=127.0.0.1" << lane;
    // The reader has to step over Qt's options together with their values. If it did not,
    // offscreen and :0 would be refused as words that are no option, as 8082 is in badOptions.
    // -reverse takes no value, so the option after it must not be swallowed as one.
    QTest::newRow("Qt's options between")
        << "-platform offscreen --port 8082 -reverse --style=Fusion --display :0 --listen 127.0.0.1" << lane;

    StreamSettings v6;
    v6.listenAddress = QHostAddress(QStringLiteral("::1"));
    v6.Port = 1;
    QTest::newRow("IPv6, lowest port") << "--listen [::1] --port 1" << v6;

    // Repeated options add to their list in the order given. The brackets round ::1 mark where the
    // address ends and are not part of the stored host.
    StreamSettings out;
    out.blListen = false;
    out.connectTargets = {{QStringLiteral("recorder.local"), 9100}, {QStringLiteral("::1"), 65535}};
    out.udpTargets = {{QStringLiteral("10.0.0.5"), 5000}};
    // The baud rate is what follows the last colon, if that is a number. In the by-path name the
    // last colon is followed by 1.1-port0, so the whole text stays the device's name and the rate
    // is the default 9600, while /dev/ttyS1:115200 is split.
    out.serialLines = {{QStringLiteral("/dev/ttyUSB0"), 9600},
                       {QStringLiteral("/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.1-port0"), 9600},
                       {QStringLiteral("/dev/ttyS1"), 115200}};
    out.lineEnd = LineEnd::CRLF;
    QTest::newRow("only outbound, CR LF")
        << "--no-listen --connect recorder.local:9100 --connect [::1]:65535 --udp 10.0.0.5:5000 "
           "--serial /dev/ttyUSB0 --serial /dev/serial/by-path/pci-0000:00:14.0-usb-0:1.1-port0 "
           "--serial /dev/ttyS1:115200 --line-end crlf"
        << out;

    StreamSettings live;
    live.connectTargets = {{QStringLiteral("10.0.0.5"), 9100}};
    live.ConnectHold = 0;
    // Given in seconds, stored in milliseconds: --retry 1:30 gives a first pause of 1000 and a
    // last one of 30000.
    live.retry = {1000, 30000};
    QTest::newRow("live only, slow retries") << "--connect 10.0.0.5:9100 --connect-hold 0 --retry 1:30" << live;
    StreamSettings lines;
    lines.mqtt.strHost = QStringLiteral("hq");
    lines.frame = Frame::Line;
    QTest::newRow("a message a line") << "--mqtt hq --frame line" << lines;
    StreamSettings sales;
    sales.udpTargets = {{QStringLiteral("10.0.0.5"), 5000}};
    sales.frame = Frame::Sale;
    QTest::newRow("a datagram a sale") << "--udp 10.0.0.5:5000 --frame sale" << sales;
    sales.frame = Frame::Write;
    QTest::newRow("a datagram a write, said") << "--udp 10.0.0.5:5000 --frame write" << sales;
    StreamSettings steady;
    steady.udpTargets = {{QStringLiteral("10.0.0.5"), 5000}};
    // A single value serves as both first and last pause, so 0.05 seconds gives 50 and 50. It is
    // also the lowest value the option's range allows.
    steady.retry = {50, 50};
    QTest::newRow("one pause, the shortest") << "--udp 10.0.0.5:5000 --retry 0.05" << steady;

    StreamSettings logged;
    // The name is of a file that does not exist yet, because goodOptions checks afterwards that
    // reading the options did not create it.
    logged.strLogFile = folder.filePath(QStringLiteral("new.jsonl"));
    logged.lineEnd = LineEnd::LF;
    QTest::newRow("log, LF said") << "--log " + logged.strLogFile + " --line-end lf" << logged;

    StreamSettings broker;
    broker.mqtt.strHost = QStringLiteral("broker.local");
    QTest::newRow("broker, default port") << "--mqtt broker.local" << broker;
    // The port may be left out for a broker, also after a bracketed IPv6 address; the expected
    // port then stays the default one. --connect and --udp refuse the same form, since they have
    // no default port to fall back on.
    broker.mqtt.strHost = QStringLiteral("::1");
    QTest::newRow("broker, IPv6 without port") << "--mqtt [::1]" << broker;
    broker.mqtt.Port = 8883;
    broker.mqtt.strTopic = QStringLiteral("store7/lane 3");
    broker.mqtt.strUser = QStringLiteral("till7");
    // One trailing line end is not part of the password; spaces are.
    broker.mqtt.password = " pass word";
    // The certificate may be readable by others and is accepted so. The password file beside it
    // has to be the owner's alone, as the row in badOptions with a shared file shows.
    broker.mqtt.strCaFile = MakeFile(folder, QStringLiteral("ca.pem"), caPem, OwnerOnly | QFileDevice::ReadOther);
    const QString password = MakeFile(folder, QStringLiteral("password"), " pass word\n", OwnerOnly);
    QTest::newRow("broker with everything")
        << "--mqtt [::1]:8883 --mqtt-topic \"store7/lane 3\" --mqtt-user till7 --mqtt-password-file " + password
            + " --mqtt-ca " + broker.mqtt.strCaFile
        << broker;
    StreamSettings replacement;
    replacement.mqtt.strHost = QStringLiteral("b");
    // Characters of two, three and four bytes in UTF-8. U+FFFD is here as a real character of the
    // topic: it is also what a decoder puts in place of broken bytes, and meeting it must not by
    // itself count as an error. topicBytesAsGiven tests the broken bytes.
    replacement.mqtt.strTopic = QString::fromUtf8("caf\u00e9/\ufffd/\U0001F600 lane");
    QTest::newRow("broker, topic of any UTF-8") << "--mqtt b --mqtt-topic \"" + replacement.mqtt.strTopic + "\"" << replacement;
    // 65528 bytes and the 7 of /stream make 65535, the longest topic MQTT can carry. One more
    // character is refused in badOptions.
    replacement.mqtt.strTopic = QString(65528, QLatin1Char('a'));
    QTest::newRow("broker, topic of the longest") << "--mqtt b --mqtt-topic " + replacement.mqtt.strTopic << replacement;
    StreamSettings onlyBroker;
    onlyBroker.blListen = false;
    onlyBroker.mqtt.strHost = QStringLiteral("10.0.0.9");
    QTest::newRow("only a broker") << "--no-listen --mqtt 10.0.0.9" << onlyBroker;
    // The two ends of the range 0 to 2; 3 is refused in badOptions.
    for (int qos : {0, 2}) {
        StreamSettings atQos;
        atQos.mqtt.strHost = QStringLiteral("hq");
        atQos.mqtt.Qos = qos;
        QTest::newRow(qPrintable(QStringLiteral("broker at QoS %1").arg(qos)))
            << QStringLiteral("--mqtt hq --mqtt-qos %1").arg(qos) << atQos;
    }

    StreamSettings faulty;
    // The option names garble first and split last, while the rules are expected as split, stall,
    // garble, so the order on the command line must make no difference to the result. 0.05:2s
    // gives a rate of 0.05 and a length of 2000 milliseconds; the kinds without a length have 0
    // there. A rate of exactly 1 is still allowed.
    faulty.faults.rules = {{FaultKind::Split, 0.5, 0}, {FaultKind::Stall, 0.05, 2000}, {FaultKind::Garble, 1, 0}};
    // The places follow the list of outputs that --faults-on prints in its refusal: tcp, connect,
    // udp, serial, mqtt, events. So udp,tcp sets the first and the third, whatever the order they
    // were named in.
    faulty.faults.outputs.on = {true, false, true, false, false};
    // The largest unsigned 64-bit number. It would not fit a signed type or keep its digits in a
    // double, so the seed has to be read as unsigned from end to end.
    faulty.faults.Seed = 18446744073709551615ULL;
    faulty.CleanPort = 8091;
    QTest::newRow("faults with everything")
        << "--faults garble=1,stall=0.05:2s,split=0.5 --faults-on udp,tcp --fault-seed 18446744073709551615 "
           "--clean-port 8091"
        << faulty;
    // 8081 is the stream's default port and is refused as a clean port when the stream keeps it.
    // Here the stream has moved to 8082, so the check has to use the port in force and not the
    // default.
    StreamSettings cleanOnly;
    cleanOnly.CleanPort = 8081;
    cleanOnly.Port = 8082;
    QTest::newRow("clean port alone, on the default port") << "--port 8082 --clean-port 8081" << cleanOnly;
    StreamSettings events;
    events.EventsPort = 8090;
    QTest::newRow("events port") << "--events-port 8090" << events;
    // A till that does not listen leaves its stream's port to the events.
    StreamSettings eventsOnly = onlyBroker;
    eventsOnly.EventsPort = 8081;
    QTest::newRow("events port, stream not listened on") << "--no-listen --mqtt 10.0.0.9 --events-port 8081" << eventsOnly;
}

void tst_CommandLine::goodOptions()
{
    QFETCH(QString, line);
    QFETCH(StreamSettings, expected);

    // Reads the line in this process, with no till started, so these rows are quick and need no
    // display.
    const CommandLine read = ReadCommandLine(Arguments(line));
    // Run() has to be true: the options ask for a till, not for a refusal or a printed answer.
    // When it is false there may be no failure to quote, and dereferencing an empty one would
    // crash the test, so the message falls back to "prints".
    QVERIFY2(read.Run(), read.failure ? qPrintable(read.failure->strLine) : "prints");
    CompareSettings(read.options.stream, expected);
    // Reading opens nothing: the log's owner opens it, once.
    if (!expected.strLogFile.isEmpty())
        QVERIFY(!QFile::exists(expected.strLogFile));
}

// The error column leaves out the "tilvara: " in front, which badOptions adds. The whole line is
// compared, so a change of wording in the program has to be made here too. Where an option has a
// range, the rows pick values just outside it; where options depend on each other, the rest of the
// line is valid, so that the refusal can have one cause.
void tst_CommandLine::badOptions_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("error");

    QTest::newRow("port 0") << "--port 0" << "--port: '0' is not a port number from 1 to 65535";
    QTest::newRow("port too high") << "--port 65536" << "--port: '65536' is not a port number from 1 to 65535";
    QTest::newRow("port not a number") << "--port 80a" << "--port: '80a' is not a port number from 1 to 65535";
    // The value has to be digits from end to end. Common number conversions, Qt's among them,
    // accept a leading plus sign, so a successful conversion alone does not show that the value is
    // well written.
    QTest::newRow("port signed") << "--port +81" << "--port: '+81' is not a port number from 1 to 65535";
    QTest::newRow("port missing") << "--port" << "--port: needs a value";
    QTest::newRow("port twice") << "--port 8082 --port 8083" << "--port: given more than once";
    QTest::newRow("address not IP") << "--listen localhost" << "--listen: 'localhost' is not an IP address";
    // Only an address written whole: inet_aton would read these as 1.2.0.3
    // and 0.0.0.10.
    QTest::newRow("address short") << "--listen 1.2.3" << "--listen: '1.2.3' is not an IP address";
    QTest::newRow("address a number") << "--listen 10" << "--listen: '10' is not an IP address";
    QTest::newRow("address in hex") << "--listen 0x7f.1" << "--listen: '0x7f.1' is not an IP address";
    QTest::newRow("address out of range") << "--listen 10.0.0.256" << "--listen: '10.0.0.256' is not an IP address";
    QTest::newRow("no-listen with a value") << "--no-listen=yes" << "--no-listen: takes no value";
    // The UDP target is there so that the stream would reach someone. Without it the line would
    // also break the rule of the next row, and the two refusals could not be told apart.
    QTest::newRow("no-listen and port") << "--no-listen --port 8082 --udp 10.0.0.5:5000"
                                        << "--no-listen: cannot go with --port or --listen";
    QTest::newRow("no-listen alone")
        << "--no-listen" << "--no-listen: needs a --connect, --udp, --serial or --mqtt target, or the stream reaches no one";
    QTest::newRow("connect without port") << "--connect 10.0.0.5" << "--connect: '10.0.0.5' is not HOST:PORT";
    QTest::newRow("connect without host") << "--connect :9100" << "--connect: ':9100' has no host";
    QTest::newRow("connect bad port") << "--connect host:0" << "--connect: '0' is not a port number from 1 to 65535";
    // ::1:9100 is a valid IPv6 address as it stands, with 9100 as its last group, so it cannot be
    // known whether a port was meant. The refusal asks for brackets instead of guessing.
    QTest::newRow("connect bare IPv6")
        << "--connect ::1:9100" << "--connect: write an IPv6 address in brackets, as [::1]:9100";
    // The brackets go round the whole address, the port after them.
    QTest::newRow("connect IPv6 without port")
        << "--connect fe80::1" << "--connect: write an IPv6 address in brackets, as [fe80::1]:PORT";
    QTest::newRow("udp IPv6 without port") << "--udp ::1" << "--udp: write an IPv6 address in brackets, as [::1]:PORT";
    // The advice has no :PORT after the brackets, unlike that of --connect and --udp, because a
    // broker's port may be left out.
    QTest::newRow("mqtt IPv6 without port") << "--mqtt ::1" << "--mqtt: write an IPv6 address in brackets, as [::1]";
    QTest::newRow("mqtt qos above 2") << "--mqtt hq --mqtt-qos 3" << "--mqtt-qos: '3' is not a QoS level from 0 to 2";
    QTest::newRow("mqtt qos not a number") << "--mqtt hq --mqtt-qos once" << "--mqtt-qos: 'once' is not a QoS level from 0 to 2";
    QTest::newRow("mqtt qos without a broker") << "--mqtt-qos 2" << "--mqtt-qos: needs --mqtt";
    QTest::newRow("mqtt long IPv6 without port")
        << "--mqtt 2001:db8::1" << "--mqtt: write an IPv6 address in brackets, as [2001:db8::1]";
    // Brackets are for IPv6 alone: an IPv4 address inside them is refused even though it would be
    // valid without.
    QTest::newRow("connect bad IPv6") << "--connect [1.2.3.4]:9100" << "--connect: '1.2.3.4' is not an IPv6 address";
    QTest::newRow("connect bad name") << "--connect \"my host:9100\"" << "--connect: 'my host' is not a host name or address";
    QTest::newRow("udp bad port") << "--udp 10.0.0.5:99999" << "--udp: '99999' is not a port number from 1 to 65535";
    // A number after the last colon is taken as the baud rate even when it is out of range, so the
    // row gets a complaint about the rate and not a device named /dev/ttyS0:0.
    QTest::newRow("serial baud 0") << "--serial /dev/ttyS0:0" << "--serial: '0' is not a baud rate from 1 to 4000000";
    QTest::newRow("serial no device") << "--serial :9600" << "--serial: ':9600' names no device";
    QTest::newRow("line end") << "--line-end cr" << "--line-end: 'cr' is neither lf nor crlf";
    QTest::newRow("log empty") << "--log=" << "--log: needs a file name";
    QTest::newRow("mqtt bad port") << "--mqtt host:0" << "--mqtt: '0' is not a port number from 1 to 65535";
    QTest::newRow("mqtt bare IPv6") << "--mqtt ::1:1883" << "--mqtt: write an IPv6 address in brackets, as [::1]:1883";
    QTest::newRow("mqtt twice") << "--mqtt a --mqtt b" << "--mqtt: given more than once";
    QTest::newRow("mqtt topic alone") << "--mqtt-topic t" << "--mqtt-topic: needs --mqtt";
    // Topics a broker would refuse, or take and then drop the till for.
    const QString notPrefix = "--mqtt-topic: not a topic prefix: ";
    QTest::newRow("mqtt topic wildcard #") << "--mqtt a --mqtt-topic store/#" << notPrefix + "it holds the wildcard #";
    QTest::newRow("mqtt topic wildcard +") << "--mqtt a --mqtt-topic store/+/x" << notPrefix + "it holds the wildcard +";
    QTest::newRow("mqtt topic slash") << "--mqtt a --mqtt-topic store/" << notPrefix + "it ends with /";
    QTest::newRow("mqtt topic empty") << "--mqtt a --mqtt-topic=" << notPrefix + "it is empty";
    // The tab is a real one inside the double quotes, where Arguments does not split. The refusal
    // prints the code point in place of the character, which could not be seen in a terminal.
    QTest::newRow("mqtt topic tab") << "--mqtt a --mqtt-topic \"a\tb\"" << notPrefix + "it holds the control character U+0009";
    QTest::newRow("mqtt topic newline") << "--mqtt a --mqtt-topic \"a\nb\"" << notPrefix + "it holds the control character U+000A";
    QTest::newRow("mqtt topic DEL") << "--mqtt a --mqtt-topic \"a\x7f\"" << notPrefix + "it holds the control character U+007F";
    QTest::newRow("mqtt topic C1") << QString::fromUtf8("--mqtt a --mqtt-topic \"a\u0085b\"") << notPrefix + "it holds the control character U+0085";
    QTest::newRow("mqtt topic broker's own") << "--mqtt a --mqtt-topic $SYS/till" << notPrefix + "it starts with $, which marks a broker's own topics";
    // One byte more than the longest topic in goodOptions: 65529 and the 7 of /stream make 65536.
    QTest::newRow("mqtt topic too long")
        << "--mqtt a --mqtt-topic " + QString(65529, QLatin1Char('a'))
        << notPrefix + "its topics would be 65536 bytes long, past MQTT's 65535";
    // Counted in bytes of UTF-8: 21,843 three-byte characters and /stream.
    QTest::newRow("mqtt topic too long in bytes")
        << "--mqtt a --mqtt-topic " + QString(21843, QChar(0x20AC))
        << notPrefix + "its topics would be 65536 bytes long, past MQTT's 65535";
    // The length has to be checked with {lane} filled in, for the lanes one by one. Lane 1 needs
    // 65525 + 1 + 7 = 65533 bytes and lane 999 needs 65535, which still fits; lane 1000 has four
    // digits and comes to 65536.
    QTest::newRow("mqtt topic of a far lane too long")
        << "--lanes 1000 --autopilot --mqtt a --mqtt-topic " + QString(65525, QLatin1Char('a')) + "{lane}"
        << "--mqtt-topic: lane 1000: not a topic prefix: its topics would be 65536 bytes long, past MQTT's 65535";
    const QString password = MakeFile(folder, QStringLiteral("password"), "pw\n", OwnerOnly);
    QTest::newRow("mqtt password without user")
        << "--mqtt a --mqtt-password-file " + password << "--mqtt-password-file: needs --mqtt-user";
    // Read permission for the group is enough to refuse the file; it need not be open to the whole
    // world.
    const QString shared = MakeFile(folder, QStringLiteral("shared"), "pw\n", OwnerOnly | QFileDevice::ReadGroup);
    QTest::newRow("mqtt password others read")
        << "--mqtt a --mqtt-user u --mqtt-password-file " + shared
        << "--mqtt-password-file: '" + shared + "' can be read by others; make it private with chmod 600";
    // One line end at the end of the file is allowed and dropped, as goodOptions shows. Text after
    // it makes a second line, and it is refused instead of being cut off or joined to the
    // password.
    const QString lines = MakeFile(folder, QStringLiteral("lines"), "pw\nmore\n", OwnerOnly);
    QTest::newRow("mqtt password two lines")
        << "--mqtt a --mqtt-user u --mqtt-password-file " + lines << "--mqtt-password-file: '" + lines + "' holds more than one line";
    QTest::newRow("mqtt password missing")
        << "--mqtt a --mqtt-user u --mqtt-password-file /nonexistent/pw"
        << "--mqtt-password-file: cannot read '/nonexistent/pw': No such file or directory";
    const QString garbage = MakeFile(folder, QStringLiteral("garbage.pem"), "not a certificate\n", OwnerOnly);
    QTest::newRow("mqtt CA garbage")
        << "--mqtt a --mqtt-ca " + garbage << "--mqtt-ca: '" + garbage + "' holds no PEM certificate";
    const QString empty = MakeFile(folder, QStringLiteral("empty.pem"), {}, OwnerOnly);
    QTest::newRow("mqtt CA empty") << "--mqtt a --mqtt-ca " + empty << "--mqtt-ca: '" + empty + "' holds no PEM certificate";
    QTest::newRow("mqtt CA a folder")
        << "--mqtt a --mqtt-ca " + folder.path() << "--mqtt-ca: '" + folder.path() + "' is not a regular file";
    // /dev/null can be opened and reads as empty, so a check of the contents alone would let it
    // through or blame the wrong thing. It is refused for the kind of file it is, like the folder
    // above.
    QTest::newRow("mqtt password a device")
        << "--mqtt a --mqtt-user u --mqtt-password-file /dev/null"
        << "--mqtt-password-file: '/dev/null' is not a regular file";
    QTest::newRow("mqtt CA missing")
        << "--mqtt a --mqtt-ca /nonexistent/ca.pem" << "--mqtt-ca: cannot read '/nonexistent/ca.pem': No such file or directory";
    QTest::newRow("lanes 0") << "--lanes 0 --autopilot" << "--lanes: '0' is not a number of lanes from 1 to 1000";
    QTest::newRow("lanes too many") << "--lanes 1001 --autopilot" << "--lanes: '1001' is not a number of lanes from 1 to 1000";
    // Lane n listens on the first port plus n - 1, so lane 10 from 65530 comes to 65539. The last
    // lane decides whether the whole range fits.
    QTest::newRow("lanes past the last port")
        << "--lanes 10 --port 65530 --autopilot" << "--lanes: lane 10 would listen on port 65539, past 65535";
    QTest::newRow("lanes alone") << "--lanes 3" << "--lanes: needs --autopilot or --control";
    QTest::newRow("lanes with a script")
        << "--lanes 3 --script sale.till"
        << "--lanes: cannot go with --script: a script is the sale of one till; run it on one, or give the lanes "
           "--autopilot or --control";
    QTest::newRow("lanes with a recording")
        << "--lanes 3 --autopilot --record r.till"
        << "--lanes: cannot go with --record: it is one file or device, and a store has many lanes";
    QTest::newRow("lanes with an appended recording")
        << "--lanes 3 --autopilot --record-append r.till"
        << "--lanes: cannot go with --record-append: it is one file or device, and a store has many lanes";
    QTest::newRow("a recording replaced and appended")
        << "--autopilot --record r.till --record-append r.till" << "--record-append: cannot go with --record";
    QTest::newRow("lanes with a clean port")
        << "--lanes 2 --autopilot --clean-port 9000"
        << "--lanes: cannot go with --clean-port: it is one port, and a store has many lanes";
    QTest::newRow("lanes with a serial line")
        << "--lanes 2 --autopilot --serial /dev/ttyS0"
        << "--lanes: cannot go with --serial: it is one file or device, and a store has many lanes";
    // With more than one lane a file name without {lane} would be the same for all of them. The
    // same plain name is accepted for a store of one lane, as storeLanes_data shows.
    QTest::newRow("lanes sharing a log")
        << "--lanes 2 --autopilot --log store.jsonl" << "--log: each lane needs a file of its own: put {lane} in the name";
    QTest::newRow("lanes sharing a topic")
        << "--lanes 2 --autopilot --mqtt b --mqtt-topic store7"
        << "--mqtt-topic: each lane needs a topic of its own: put {lane} in the prefix, or leave the default, which "
           "holds the lane's port";
    // The placeholder is filled in before the port is read: lanes 1 to 5 give 65531 to 65535,
    // which are valid, and lane 6 gives 65536. The refusal names the lane, since the text typed
    // holds no such number.
    QTest::newRow("lane's own target past the ports")
        << "--lanes 6 --autopilot --udp 10.0.0.5:6553{lane}" << "--udp: lane 6: '65536' is not a port number from 1 to 65535";
    QTest::newRow("faults bad kind")
        << "--faults spilt=0.1"
        << "--faults: unknown kind 'spilt' (kinds: split, delay, stall, reset, duplicate, drop, garble, line-end)";
    QTest::newRow("faults rate above 1") << "--faults drop=1.5" << "--faults: 'drop=1.5': the rate '1.5' is not a number from 0 to 1";
    QTest::newRow("faults twice") << "--faults drop=0.1 --faults split=0.1" << "--faults: given more than once";
    QTest::newRow("faults-on alone") << "--faults-on tcp" << "--faults-on: needs --faults";
    // One more than the largest unsigned 64-bit number. It has to be refused and not wrap round to
    // 0.
    QTest::newRow("fault seed too big")
        << "--faults drop=0.1 --fault-seed 18446744073709551616"
        << "--fault-seed: '18446744073709551616' is not a number from 0 to 18446744073709551615";
    QTest::newRow("fault seed alone") << "--fault-seed 3" << "--fault-seed: needs --faults";
    QTest::newRow("faults-on unknown")
        << "--faults drop=0.1 --faults-on tcp,ftp"
        << "--faults-on: unknown output 'ftp' (outputs: tcp, connect, udp, serial, mqtt, events)";
    // Both outputs named get whole messages, so split would have nothing to act on. Drop would
    // still work there, but the line is refused all the same instead of ignoring half of it.
    QTest::newRow("split on messages alone")
        << "--faults split=0.1,drop=0.1 --faults-on udp,mqtt"
        << "--faults-on: split cuts no message: udp and mqtt get each message whole (name another output, or leave "
           "split out)";
    QTest::newRow("clean port is the port") << "--port 8090 --clean-port 8090" << "--clean-port: 8090 is the stream's own port";
    QTest::newRow("clean port is the default port") << "--clean-port 8081" << "--clean-port: 8081 is the stream's own port";
    QTest::newRow("clean port without listening")
        << "--no-listen --udp 10.0.0.5:5000 --clean-port 8091" << "--clean-port: cannot go with --no-listen";
    QTest::newRow("events port is the port") << "--events-port 8081" << "--events-port: 8081 is the stream's own port";
    QTest::newRow("events port is the clean port")
        << "--clean-port 8090 --events-port 8090" << "--events-port: 8090 is the port of --clean-port";
    QTest::newRow("events port is the web's") << "--web 8090 --events-port 8090" << "--events-port: 8090 is the port of --web";
    // Both ranges grow by one port a lane. With three lanes the streams take 8081 to 8083 and the
    // events 8083 to 8085, so the third lane's stream and the first lane's events would want the
    // same port, although the two first ports differ.
    QTest::newRow("lanes' events meet their streams")
        << "--lanes 3 --autopilot --events-port 8083"
        << "--events-port: the lanes' events on ports 8083 to 8085 would meet their streams on 8081 to 8083";
    // The events have an upper limit of their own: the streams on 9000 to 9009 fit, and lane 10's
    // events would be on 65530 + 9 = 65539.
    QTest::newRow("lanes' events past the last port")
        << "--lanes 10 --port 9000 --autopilot --events-port 65530"
        << "--events-port: lane 10 would serve its events on port 65539, past 65535";
    QTest::newRow("events of a replayed log")
        << "--replay-log day.jsonl --events-port 8090"
        << "--events-port: cannot go with --replay-log: a log played again has no sales to tell of";
    QTest::newRow("retry first above last")
        << "--connect 10.0.0.5:9100 --retry 2:1" << "--retry: '2:1': the first pause is longer than the last";
    QTest::newRow("retry of three") << "--connect 10.0.0.5:9100 --retry 1:2:3" << "--retry: '1:2:3' is not MIN[:MAX]";
    QTest::newRow("retry last too long")
        << "--connect 10.0.0.5:9100 --retry 1:3601" << "--retry: '3601' is not a number of seconds from 0.05 to 3600";
    // The part before the colon is empty and is reported as such; it does not fall back to a
    // default for the first pause.
    QTest::newRow("retry without MIN")
        << "--mqtt hq --retry :2" << "--retry: '' is not a number of seconds from 0.05 to 3600";
    QTest::newRow("retry with no target") << "--retry 1" << "--retry: needs --connect, --udp, --serial or --mqtt";
    QTest::newRow("replay with a script")
        << "--replay-log day.jsonl --script sale.till"
        << "--replay-log: cannot go with --script, --autopilot, --control, --record, --lanes, --no-listen or --web: it "
           "serves a log's writes, with no till to drive";
    QTest::newRow("frame unknown") << "--udp 10.0.0.5:5000 --frame sales" << "--frame: 'sales' is not write, line or sale";
    // In the file a backslash and an n end each template's text, and a real line end follows. The
    // file is complete and well formed, so the row below can be refused for the combination with
    // --frame sale and not for the file's contents.
    const QString texts = MakeFile(folder, QStringLiteral("texts.conf"),
                                   "start = Sale {sale}\\n\nitem = {name} {amount}\\n\ndelete = VOID {name}\\n\n"
                                   "cancel = CANCEL\\n\ntotals = TOTAL {total}\\n\n",
                                   OwnerOnly);
    QTest::newRow("sale frame with a template")
        << "--udp 10.0.0.5:5000 --frame sale --format " + texts
        << "--frame: sale cannot go with --format: a sale is told by the built-in start, finish and cancel lines";
    QTest::newRow("frame of a byte stream")
        << "--connect 10.0.0.5:9100 --frame line" << "--frame: needs --udp or --mqtt";
    QTest::newRow("hold without --connect") << "--udp 10.0.0.5:5000 --connect-hold 0" << "--connect-hold: needs --connect";
    // The range starts at 0 here and not at 1 as for --port, because --web 0 asks for any free
    // port.
    QTest::newRow("web port too high") << "--web 65536" << "--web: '65536' is not a port number from 0 to 65535";
    // Without a colon the value is read as a port, so an address alone is refused as a bad port.
    // With a colon, as in the next row, what stands before it has to be an IP address and not a
    // name.
    QTest::newRow("web address only") << "--web 127.0.0.1" << "--web: '127.0.0.1' is not a port number from 0 to 65535";
    QTest::newRow("web by name") << "--web localhost:8080" << "--web: 'localhost' is not an IP address";
    QTest::newRow("web bare IPv6") << "--web ::1:8080" << "--web: write an IPv6 address in brackets, as [::1]:8080";
    QTest::newRow("web twice") << "--web 8080 --web 8090" << "--web: given more than once";
    QTest::newRow("web origin alone") << "--web-origin http://a.b" << "--web-origin: needs --web";
    QTest::newRow("web origin with a path")
        << "--web 8080 --web-origin http://a.b/page" << "--web-origin: 'http://a.b/page' is not an origin, scheme://host[:port]";
    QTest::newRow("web origin without scheme")
        << "--web 8080 --web-origin mixer.local" << "--web-origin: 'mixer.local' is not an origin, scheme://host[:port]";
    QTest::newRow("unknown option") << "--ports 8082" << "--ports: unknown option (see tilvara --help)";
    QTest::newRow("argument") << "8082" << "'8082': not an option (options start with --)";
    // An option that prints and exits takes no words after it either.
    QTest::newRow("word after menu") << "--menu extra" << "'extra': not an option (options start with --)";
    QTest::newRow("word after help") << "--help me" << "'me': not an option (options start with --)";
    QTest::newRow("word after version") << "--version 2" << "'2': not an option (options start with --)";
    // Qt reads the platform's name from the argument after the option, so the form with = would
    // never reach it. Passing it by in silence would leave the user on another platform than the
    // one asked for.
    QTest::newRow("Qt's option with = where Qt takes none")
        << "--platform=offscreen" << "--platform: unknown option (see tilvara --help)";
}

// Where --web listens, and the other origins it lets open its feeds; without
// it, nothing is served.
void tst_CommandLine::webPages_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QStringList>("origins");

    // Without the option the address and port still have their defaults, loopback and 0, so the
    // flag is what says whether anything is served. Port 0 by itself does not mean off: the row
    // for any free port has it too, with the flag true.
    QTest::newRow("none") << "" << false << "127.0.0.1" << 0 << QStringList();
    QTest::newRow("port alone: loopback") << "--web 8080" << true << "127.0.0.1" << 8080 << QStringList();
    QTest::newRow("any free port") << "--web 0" << true << "127.0.0.1" << 0 << QStringList();
    QTest::newRow("every address") << "--web 0.0.0.0:1" << true << "0.0.0.0" << 1 << QStringList();
    QTest::newRow("IPv6, two origins")
        << "--web [::1]:65535 --web-origin http://mixer.local:8000 --web-origin https://[::1]"
        << true << "::1" << 65535 << QStringList{QStringLiteral("http://mixer.local:8000"), QStringLiteral("https://[::1]")};
}

void tst_CommandLine::webPages()
{
    QFETCH(QString, line);
    QFETCH(bool, on);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QStringList, origins);

    const CommandLine read = ReadCommandLine(Arguments(line));
    QVERIFY2(!read.failure, qPrintable(read.failure ? read.failure->strLine : QString()));
    const WebSettings &web = read.options.web;
    QCOMPARE(web.blOn, on);
    QCOMPARE(web.address, QHostAddress(address));
    // The column holds an int, so the port is widened to compare and print as the same type.
    QCOMPARE(int(web.Port), port);
    QCOMPARE(web.origins, origins);
}

// A refusal has three parts that have to agree: a status of 2, one line starting with the
// program's name, and no text for standard output, so that a script reading the output gets
// nothing it could take for an answer.
void tst_CommandLine::badOptions()
{
    QFETCH(QString, line);
    QFETCH(QString, error);

    const CommandLine read = ReadCommandLine(Arguments(line));
    QVERIFY(read.failure);
    QCOMPARE(read.failure->Status, 2);
    QCOMPARE(read.failure->strLine, "tilvara: " + error);
    QVERIFY(!read.output);
}

// Each lane of a store: its port, its number, and {lane} filled in where it
// is given; the one till's own settings stay those of lane 1.
void tst_CommandLine::storeLanes_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QVector<StreamSettings>>("expected");

    // Builds what a store of count lanes should read as. A lane gets its number and its port
    // first, and then own changes what the row's options set, so own may use the lane's number and
    // has the last word.
    const auto lanes = [](int count, quint16 port, const std::function<void(StreamSettings &, int)> &own) {
        QVector<StreamSettings> all;
        for (int lane = 1; lane <= count; ++lane) {
            StreamSettings settings;
            settings.Lane = lane;
            // Integer promotion makes the sum an int, hence the cast. The highest port a row asks
            // for is 64536 + 1000 - 1 = 65535, which still fits.
            settings.Port = quint16(port + lane - 1);
            own(settings, lane);
            all << settings;
        }
        return all;
    };
    const auto nothing = [](StreamSettings &, int) {};
    QTest::newRow("one lane") << "--lanes 1 --autopilot" << lanes(1, 8081, nothing);
    // A lane alone shares its file and topic with no other.
    QTest::newRow("one lane, a plain file and topic")
        << "--lanes 1 --autopilot --log store.jsonl --mqtt b --mqtt-topic store7"
        << lanes(1, 8081, [](StreamSettings &settings, int) {
               settings.strLogFile = QStringLiteral("store.jsonl");
               settings.mqtt.strHost = QStringLiteral("b");
               settings.mqtt.strTopic = QStringLiteral("store7");
           });
    QTest::newRow("driven over the control channel") << "--lanes 3 --control" << lanes(3, 8081, nothing);
    // The streams take 9000 to 9002 and the events 9003 to 9005, since 9002 + lane starts at 9003.
    // The ranges touch without sharing a port, which is the closest the two may be.
    QTest::newRow("events ports beside the stream ports")
        << "--lanes 3 --port 9000 --events-port 9003 --control"
        << lanes(3, 9000, [](StreamSettings &settings, int lane) { settings.EventsPort = quint16(9002 + lane); });
    QTest::newRow("control beside the autopilot") << "--lanes 2 --autopilot --control" << lanes(2, 8081, nothing);
    QTest::newRow("the most, the last port")
        << "--lanes 1000 --port 64536 --autopilot --sales 2 --exit" << lanes(1000, 64536, nothing);
    // {lane} is replaced as text, so 910{lane} gives 9101, 9102 and 9103. The expected value adds
    // the lane to 9100, which agrees with that for lanes of one digit; a row with ten lanes or
    // more could not be written this way. The second --connect has no placeholder and has to come
    // out the same for the three lanes.
    QTest::newRow("placeholders")
        << "--lanes 3 --port 9000 --autopilot --log /tmp/lane{lane}.jsonl --connect rec{lane}.local:910{lane} "
           "--connect 10.0.0.5:9100 --udp 10.0.0.6:500{lane} --mqtt b --mqtt-topic store7/{lane}"
        << lanes(3, 9000, [](StreamSettings &settings, int lane) {
               settings.strLogFile = QStringLiteral("/tmp/lane%1.jsonl").arg(lane);
               settings.connectTargets = {{QStringLiteral("rec%1.local").arg(lane), quint16(9100 + lane)},
                                          {QStringLiteral("10.0.0.5"), 9100}};
               settings.udpTargets = {{QStringLiteral("10.0.0.6"), quint16(5000 + lane)}};
               settings.mqtt.strHost = QStringLiteral("b");
               settings.mqtt.strTopic = QStringLiteral("store7/%1").arg(lane);
           });
    // No --mqtt-topic is given, and the expected topic stays the default, so the demand for {lane}
    // applies to a topic the user writes. A UDP receiver may be shared by the lanes without a
    // placeholder, unlike a log file.
    QTest::newRow("default topics, shared receiver, no listening")
        << "--lanes 2 --no-listen --autopilot --mqtt b --udp 10.0.0.6:5000"
        << lanes(2, 8081, [](StreamSettings &settings, int) {
               settings.blListen = false;
               settings.udpTargets = {{QStringLiteral("10.0.0.6"), 5000}};
               settings.mqtt.strHost = QStringLiteral("b");
           });
}

void tst_CommandLine::storeLanes()
{
    QFETCH(QString, line);
    QFETCH(QVector<StreamSettings>, expected);

    const CommandLine read = ReadCommandLine(Arguments(line));
    QVERIFY2(read.Run(), read.failure ? qPrintable(read.failure->strLine) : "prints");
    // The count is checked before the loop, which would otherwise index past the end of a list
    // that came out too short.
    QCOMPARE(read.options.lanes.size(), expected.size());
    for (int lane = 0; lane < expected.size(); ++lane) {
        CompareSettings(read.options.lanes[lane], expected[lane]);
        // CompareSettings can only return from itself when a field differs. Without this check the
        // loop would go on to the next lane, and nothing would say which lane was wrong.
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("lane %1").arg(lane + 1)));
    }
    CompareSettings(read.options.stream, expected.first());
}

// Once --help is known to print exactly HelpText(), the other tests of the help can read that
// function and need not start the program. The layout checked here, a head indented by two spaces
// and an example by six, is the one HelpEntry and helpGroups search by.
void tst_CommandLine::helpListsEveryOptionWithExample()
{
    const CommandLine read = ReadCommandLine(Arguments(QStringLiteral("--help")));
    QVERIFY(!read.failure);
    QCOMPARE(read.output, HelpText());
    const QStringList lines = read.output->split(QLatin1Char('\n'));
    // Keeps the text inside a terminal of 80 columns without wrapping.
    for (const QString &line : lines)
        QVERIFY2(line.size() <= 79, qPrintable(line));
    // A part of the options. That the help has as many heads as the table has rows is checked in
    // manPageListsEveryOption, and the complete list, group by group, in helpGroups.
    const QStringList options = {"--help",   "--version", "--port",   "--listen",   "--no-listen",
                                 "--connect", "--udp",    "--serial", "--line-end", "--log",
                                 "--script", "--exit", "--speed", "--wait-clients", "--record",
                                 "--autopilot", "--sales", "--seed", "--rate", "--control", "--send",
                                 "--mqtt", "--mqtt-topic", "--mqtt-user", "--mqtt-password-file", "--mqtt-ca"};
    for (const QString &option : options) {
        // The option's own line, then its description, then its example.
        const QRegularExpression head(QStringLiteral("  (-., )?%1( .*)?").arg(option));
        // indexOf with a regular expression wants the whole line to match, so the head of --mqtt
        // is not found in that of --mqtt-topic: after the name there has to be a space or the end
        // of the line.
        const int at = lines.indexOf(head);
        QVERIFY2(at >= 0, qPrintable(option));
        const int example = lines.indexOf(QRegularExpression(QStringLiteral("      Example: .*")), at);
        const int next = lines.indexOf(QRegularExpression(QStringLiteral("  -.*")), at + 1);
        QVERIFY2(example > at + 1 && (next < 0 || example < next), qPrintable(option));
        // The example has to start with the option it belongs to. The space or line end after the
        // name keeps an example of --mqtt-topic from counting as one of --mqtt.
        QVERIFY2(QRegularExpression(QStringLiteral("^      Example: tilvara %1( |$)").arg(option))
                     .match(lines[example])
                     .hasMatch(),
                 qPrintable(lines[example]));
    }

    const CommandLine version = ReadCommandLine(Arguments(QStringLiteral("--version")));
    QVERIFY(!version.failure);
    // The same text is expected twice more in programReadsItBeforeAnyWindow_data, so a new version
    // number has to be changed in all three places.
    QCOMPARE(version.output, "tilvara 1.0.0-0006\n");
}

namespace {

// The manual page's entry of each option: its text from the .TP that names
// it to the next paragraph, with the roff's fonts and escapes taken out.
QMap<QString, QString> ManEntries()
{
    QFile page(QStringLiteral(MAN_PAGE));
    // An unreadable page gives an empty map, which the caller checks for before it looks up any
    // option.
    if (!page.open(QIODevice::ReadOnly))
        return {};
    const QStringList man = QString::fromUtf8(page.readAll()).split(QLatin1Char('\n'));
    const QRegularExpression name(QStringLiteral("(--[a-z-]+)( |\"|$)"));
    QMap<QString, QString> entries;
    // Stops one line early, because the line after a .TP is read as its heading.
    for (int i = 0; i + 1 < man.size(); ++i) {
        if (man[i] != QLatin1String(".TP"))
            continue;
        QString head = man[i + 1];
        // The page writes its hyphens as \-, so they have to be turned back before the pattern for
        // an option's name can match.
        head.replace(QLatin1String("\\-"), QLatin1String("-"));
        QString text;
        // Gathers the lines up to the next .TP, .PP or .SH, or to the end of the page. Font macros
        // at the start of a line, such as .BR, and quotation marks are taken out, and the lines
        // are joined with spaces, so that a range broken over two lines can still be found.
        for (int j = i + 2; j < man.size() && !QRegularExpression(QStringLiteral("^\\.(TP|PP|SH)")).match(man[j]).hasMatch(); ++j)
            text += QString(man[j]).remove(QRegularExpression(QStringLiteral("^\\.[A-Z]+ "))).remove(QLatin1Char('"'))
                        .replace(QLatin1String("\\-"), QLatin1String("-")) + QLatin1Char(' ');
        // One heading may name several options; they all get the same text. If an option has more
        // than one entry, the last one on the page stays in the map.
        for (auto match = name.globalMatch(head); match.hasNext();)
            entries[match.next().captured(1)] = text;
    }
    return entries;
}

// The entry of an option in --help, from its own line to its example.
QString HelpEntry(const QString &strOption)
{
    const QStringList lines = HelpText().split(QLatin1Char('\n'));
    const int at = lines.indexOf(QRegularExpression(QStringLiteral("  (-., )?%1( .*)?").arg(strOption)));
    if (at < 0)
        return {};
    const int example = lines.indexOf(QRegularExpression(QStringLiteral("      Example: .*")), at);
    // Leaves the example line out, so a number that merely appears in the example cannot stand in
    // for a range missing from the description. simplified() joins the wrapped lines with single
    // spaces.
    return lines.mid(at, example - at).join(QLatin1Char(' ')).simplified();
}

} // namespace

// Every option of the table has an entry of its own in the manual page, and
// says there the range its row gives.
void tst_CommandLine::manPageListsEveryOption()
{
    const QMap<QString, QString> entries = ManEntries();
    QVERIFY(!entries.isEmpty());
    const std::vector<OptionSummary> options = OptionSummaries();
    for (const OptionSummary &option : options) {
        QVERIFY2(entries.contains(option.strName), qPrintable(option.strName));
        // The range must not be part of a longer number: without the group after it, "1 to 1000"
        // would also be found in "1 to 10000". The group before it excludes a point as well, so
        // the 05 of 0.05 cannot start a match. After the range a point is allowed, since it may
        // end a sentence. For an option without a range only the two groups are left, and ordinary
        // text satisfies them.
        QVERIFY2(entries[option.strName].simplified().contains(
                     QRegularExpression(QStringLiteral("(^|[^0-9.])") + QRegularExpression::escape(option.strRange)
                                        + QStringLiteral("($|[^0-9])"))),
                 qPrintable(option.strName + ": " + option.strRange + " not in: " + entries[option.strName]));
    }
    const QRegularExpression head(QStringLiteral("^  (-., )?(--[a-z-]+)"));
    const QStringList helpHeads = HelpText().split(QLatin1Char('\n')).filter(head);
    // The table and the help have to hold the same number of options, so one missing from either
    // shows up here.
    QCOMPARE(int(options.size()), helpHeads.size());
    // The fixed number makes adding or removing an option a deliberate step: this count and the
    // lists in helpGroups_data have to be brought up to date together. Those lists add up to the
    // same 47.
    QCOMPARE(int(options.size()), 47);
}

// Each range is written once, in its option's row: --help and the value's
// refusal say the row's range.
void tst_CommandLine::rangesAreTheRows()
{
    QStringList ranged;
    for (const OptionSummary &option : OptionSummaries()) {
        // An option without a range has nothing to compare and is passed over. The list at the end
        // of the test makes sure that no option drops out this way unnoticed.
        if (option.strRange.isEmpty())
            continue;
        ranged << option.strName;
        const QRegularExpression range(QStringLiteral("(^|[^0-9.])") + QRegularExpression::escape(option.strRange)
                                       + QStringLiteral("($|[^0-9])"));
        QVERIFY2(HelpEntry(option.strName).contains(range),
                 qPrintable(option.strName + ": " + HelpEntry(option.strName)));
        // The row supplies its own bad value and, in needs, the other options it depends on.
        // --mqtt-qos, for one, is refused without --mqtt, and that refusal would hide the one
        // about the value.
        const CommandLine read = ReadCommandLine(QStringList{"tilvara", option.strName, option.strOutOfRange} + option.needs);
        QVERIFY2(read.failure, qPrintable(option.strName));
        QCOMPARE(read.failure->Status, 2);
        QCOMPARE(read.failure->strLine, option.strRefusal);
        // Ties the refusal to the range in the row: for --port it has to end in " from 1 to
        // 65535". Comparing it with strRefusal alone would not show that the two name the same
        // numbers.
        QVERIFY2(read.failure->strLine.endsWith(QStringLiteral(" from ") + option.strRange),
                 qPrintable(read.failure->strLine));
    }
    // Names the options that have a range, in the table's order. An option that lost its range, or
    // a new one that has one, fails here.
    QCOMPARE(ranged, QStringList({"--port", "--connect-hold", "--retry", "--speed", "--wait-clients", "--sales",
                                  "--rate", "--timeout", "--lanes", "--clean-port", "--mqtt-qos", "--web",
                                  "--events-port"}));
}

// --help in groups by what a user wants to do, each option in its own.
void tst_CommandLine::helpGroups_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("options");

    // The order counts: helpGroups compares the list with the heads as they stand in the help. An
    // option put in another group, or elsewhere in the same one, needs its row changed.
    QTest::newRow("operate") << "Operate the till"
                             << QStringList{"--help", "--version", "--menu", "--menu-json", "--menu-format", "--menu-file", "--format",
                                            "--port", "--listen",
                                            "--no-listen", "--line-end", "--log"};
    QTest::newRow("receivers") << "Send the stream to receivers"
                               << QStringList{"--connect", "--connect-hold", "--retry", "--udp", "--frame", "--serial",
                                              "--events-port"};
    QTest::newRow("drive") << "Drive the till"
                           << QStringList{"--replay-log", "--script", "--exit", "--speed", "--wait-clients", "--record", "--record-append", "--autopilot",
                                          "--sales", "--seed", "--rate", "--control", "--send", "--wait-ready",
                                          "--timeout"};
    QTest::newRow("store") << "Run a store of lanes" << QStringList{"--lanes"};
    QTest::newRow("faults") << "Put faults on the stream"
                            << QStringList{"--faults", "--fault-seed", "--faults-on", "--clean-port"};
    QTest::newRow("broker") << "Publish to an MQTT broker"
                            << QStringList{"--mqtt", "--mqtt-topic", "--mqtt-qos", "--mqtt-user", "--mqtt-password-file",
                                           "--mqtt-ca"};
    QTest::newRow("web") << "Watch from a browser" << QStringList{"--web", "--web-origin"};
}

void tst_CommandLine::helpGroups()
{
    QFETCH(QString, title);
    QFETCH(QStringList, options);

    const QStringList lines = HelpText().split(QLatin1Char('\n'));
    const int at = lines.indexOf(title + QLatin1Char(':'));
    // A title has to follow a blank line. Asking for at > 0 covers both a title that was not
    // found, which gives -1, and one on the first line, which has no line before it to look at.
    QVERIFY2(at > 0 && lines[at - 1].isEmpty(), qPrintable(title));
    // The group's options, up to the next title or the actions.
    QStringList heads;
    // A blank line ends the group. Descriptions and examples are indented further than the two
    // spaces a head has, so they do not match and add nothing to the list.
    for (int i = at + 1; i < lines.size() && !lines[i].isEmpty(); ++i) {
        const QRegularExpressionMatch head = QRegularExpression(QStringLiteral("^  (-., )?(--[a-z-]+)")).match(lines[i]);
        if (head.hasMatch())
            heads << head.captured(2);
    }
    QCOMPARE(heads, options);
}

void tst_CommandLine::programReadsItBeforeAnyWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("standardOutput");
    QTest::addColumn<QByteArray>("standardError");

    // From here the real program is started for each row, so the text, the stream it goes to and
    // the exit code are seen as a shell would see them.
    QTest::newRow("bad value") << QStringList{"--udp", "10.0.0.5"} << 2 << QByteArray()
                               << QByteArray("tilvara: --udp: '10.0.0.5' is not HOST:PORT\n");
    QTest::newRow("help") << QStringList{"--help"} << 0 << HelpText().toUtf8() << QByteArray();
    QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray("tilvara 1.0.0-0006\n") << QByteArray();
    // Reading the options does not open the log, so this refusal cannot be had from
    // ReadCommandLine. It appears once the program itself tries to open the file.
    QTest::newRow("log in no folder") << QStringList{"--log", "/nonexistent/folder/log.jsonl"} << 2 << QByteArray()
        << QByteArray("tilvara: --log: cannot open '/nonexistent/folder/log.jsonl': No such file or directory\n");
    // Qt's own option is taken by Qt (here: a platform that needs no
    // display), and the till's bad one still refused.
    QTest::newRow("after one of Qt's") << QStringList{"-platform", "offscreen", "--port", "0"} << 2 << QByteArray()
                                       << QByteArray("tilvara: --port: '0' is not a port number from 1 to 65535\n");
    QTest::newRow("one of Qt's with =") << QStringList{"--style=Fusion", "--port", "0"} << 2 << QByteArray()
                                        << QByteArray("tilvara: --port: '0' is not a port number from 1 to 65535\n");
    // Qt's options change nothing of what the till does: each pair of rows
    // below gives the same result with and without one.
    // With no till, --send and --wait-ready wait out their --timeout, and
    // say what they waited for.
    const QByteArray noTill = "no till answered on " + QFile::encodeName(folder.path())
        + "/tilvara-control within 0.2 s (start one with --control; --timeout waits longer)\n";
    // The short timeout keeps the row quick. The next row gives the same options in another order
    // and after one of Qt's, and expects the same answer.
    QTest::newRow("send") << QStringList{"--timeout", "0.2", "--send", "cash"} << 1 << QByteArray()
                          << "tilvara: --send: " + noTill;
    QTest::newRow("send after one of Qt's") << QStringList{"-platform", "offscreen", "--send", "cash", "--timeout", "0.2"}
                                            << 1 << QByteArray() << "tilvara: --send: " + noTill;
    QTest::newRow("wait-ready") << QStringList{"--wait-ready", "--timeout", "0.2"} << 1 << QByteArray()
                                << "tilvara: --wait-ready: " + noTill;
    // A symbolic link is not followed, and the till does not start without
    // the file it was asked for.
    const QString link = folder.filePath(QStringLiteral("link"));
    // The link points to a file that does not exist. The program has to refuse the link itself,
    // and not follow it and create the file at its end.
    QVERIFY(QFile::link(folder.filePath(QStringLiteral("elsewhere")), link));
    for (const char *option : {"--log", "--record"})
        QTest::newRow(qPrintable(QStringLiteral("%1 a symbolic link").arg(QLatin1String(option))))
            << QStringList{"--autopilot", option, link} << 2 << QByteArray()
            << QByteArray("tilvara: ") + option + ": '" + QFile::encodeName(link)
                + "' is a symbolic link, which the till does not follow; give the file itself\n";
    // A FIFO would hold the start until someone wrote to it.
    const QString fifo = folder.filePath(QStringLiteral("fifo"));
    // Opening a FIFO for reading blocks until a writer comes. Were the program to do that, RunTill
    // would give up after 20 seconds and the row would fail with -1 in place of the expected 2.
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QTest::newRow("password file a FIFO")
        << QStringList{"--autopilot", "--mqtt", "a", "--mqtt-user", "u", "--mqtt-password-file", fifo} << 2
        << QByteArray() << "tilvara: --mqtt-password-file: '" + QFile::encodeName(fifo) + "' is not a regular file\n";
    QTest::newRow("CA file a FIFO") << QStringList{"--autopilot", "--mqtt", "a", "--mqtt-ca", fifo} << 2 << QByteArray()
                                    << "tilvara: --mqtt-ca: '" + QFile::encodeName(fifo) + "' is not a regular file\n";
    QTest::newRow("timeout without a client") << QStringList{"--timeout", "5"} << 2 << QByteArray()
                                              << QByteArray("tilvara: --timeout: needs --send or --wait-ready\n");
    QTest::newRow("timeout past an hour") << QStringList{"--timeout", "3601", "--wait-ready"} << 2 << QByteArray()
                                          << QByteArray("tilvara: --timeout: '3601' is not a number of seconds from 0 to 3600\n");
    const QString script = folder.filePath(QStringLiteral("sale.till"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("item Tea\ncash\n") > 0);
    file.close();
    // Port 0 lets the system choose a free port. The probe has to be closed before the rows run,
    // or the till would find the port taken. The rows run one after another, so they can share the
    // number.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(probe.serverPort());
    probe.close();
    const QStringList scripted = {"--listen", "127.0.0.1", "--port", port, "--script", script, "--exit"};
    const QByteArray offscreen = "tilvara: no display; the window runs offscreen, and the stream is the same\n";
    // The script's sale ends and --exit closes the till, so a driven till without a display ends
    // with 0. The note about the missing display goes to standard error and leaves standard output
    // empty.
    QTest::newRow("script") << scripted << 0 << QByteArray() << offscreen;
    QTest::newRow("script after one of Qt's") << QStringList{"-style", "Fusion"} + scripted << 0 << QByteArray()
                                              << offscreen;
    QTest::newRow("help after one of Qt's") << QStringList{"-style", "Fusion", "--help"} << 0 << HelpText().toUtf8()
                                            << QByteArray();
    QTest::newRow("menu") << QStringList{"--menu"} << 0
                          << QByteArray("Lunch\n  Sandwich             $8\n  Hamberger            $10\n  Pizza    "
                                        "            $6\n  Pasta                $15\n  Steak                $22\n"
                                        "  Fried Chicken        $6\n\nDrinks\n  Coke                 $1\n  Sprite  "
                                        "             $2\n  Tea                  $5\n  Water                $3\n"
                                        "  Beer                 $6\n  Coffee               $5\n\nOthers\n  Cheese "
                                        "Cake          $10\n  Tiramisu             $15\n  Carrot Cake          $23\n"
                                        "  Apple Pie            $90\n  Chocolate Brownie    $80\n  Sundae         "
                                        "      $12\n")
                          << QByteArray();
    // The keys come in alphabetical order, so items stands before name, and the whole menu is one
    // line with a line end. The comparison is byte for byte, so another order would fail although
    // it meant the same.
    QTest::newRow("menu as JSON")
        << QStringList{"--menu-json"} << 0
        << QByteArray("{\"categories\":[{\"items\":[{\"name\":\"Sandwich\",\"price\":8},{\"name\":\"Hamberger\","
                      "\"price\":10},{\"name\":\"Pizza\",\"price\":6},{\"name\":\"Pasta\",\"price\":15},{\"name\":"
                      "\"Steak\",\"price\":22},{\"name\":\"Fried Chicken\",\"price\":6}],\"name\":\"Lunch\"},{\"items\":"
                      "[{\"name\":\"Coke\",\"price\":1},{\"name\":\"Sprite\",\"price\":2},{\"name\":\"Tea\",\"price\":"
                      "5},{\"name\":\"Water\",\"price\":3},{\"name\":\"Beer\",\"price\":6},{\"name\":\"Coffee\","
                      "\"price\":5}],\"name\":\"Drinks\"},{\"items\":[{\"name\":\"Cheese Cake\",\"price\":10},{\"name\":"
                      "\"Tiramisu\",\"price\":15},{\"name\":\"Carrot Cake\",\"price\":23},{\"name\":\"Apple Pie\","
                      "\"price\":90},{\"name\":\"Chocolate Brownie\",\"price\":80},{\"name\":\"Sundae\",\"price\":12}],"
                      "\"name\":\"Others\"}]}\n")
        << QByteArray();
    // A menu of one's own: printed in each form, and refused with its line
    // where it or a template file is at fault, before any window.
    const auto write = [this](const char *name, const QByteArray &content) {
        const QString path = folder.filePath(QLatin1String(name));
        QFile out(path);
        // qFatal and not QVERIFY, because QVERIFY returns without a value when it fails and this
        // lambda has to return a path.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    };
    const QString ownMenu = write("own.menu", "Hot\n  Soup = 7\n  Café au lait = 4\nCold\n  Salad = 12\n");
    // The padding counts characters, not bytes: Café au lait has 12 characters in 13 bytes and is
    // followed by 9 spaces, Soup has 4 and is followed by 17, so both prices start in the same
    // column.
    QTest::newRow("menu of a file") << QStringList{"--menu-file", ownMenu, "--menu"} << 0
                                    << QByteArray("Hot\n  Soup                 $7\n  Café au lait         $4\n\n"
                                                  "Cold\n  Salad                $12\n")
                                    << QByteArray();
    // The plain form is the one a menu file is written in: the output equals the file byte for
    // byte, so it can be saved and read back with --menu-file.
    QTest::newRow("menu of a file, plain form")
        << QStringList{"--menu", "--menu-format", "text", "--menu-file", ownMenu} << 0
        << QByteArray("Hot\n  Soup = 7\n  Café au lait = 4\nCold\n  Salad = 12\n") << QByteArray();
    QTest::newRow("menu of a file as JSON")
        << QStringList{"--menu-file", ownMenu, "--menu-json"} << 0
        << QByteArray("{\"categories\":[{\"items\":[{\"name\":\"Soup\",\"price\":7},{\"name\":\"Café au lait\","
                      "\"price\":4}],\"name\":\"Hot\"},{\"items\":[{\"name\":\"Salad\",\"price\":12}],\"name\":"
                      "\"Cold\"}]}\n")
        << QByteArray();
    QTest::newRow("menu format of no menu") << QStringList{"--menu-format", "text"} << 2 << QByteArray()
                                            << QByteArray("tilvara: --menu-format: needs --menu\n");
    QTest::newRow("menu format unknown") << QStringList{"--menu", "--menu-format", "xml"} << 2 << QByteArray()
                                         << QByteArray("tilvara: --menu-format: 'xml' is not list, text or json\n");
    // The price at fault is on the third line of the file, hence the :3: in the message. Errors in
    // a file's contents start with the file's name and line, as a compiler's do, and not with the
    // program's name.
    const QString badMenu = write("bad.menu", "Hot\n  Soup = 7\n  Stew = 0\n");
    QTest::newRow("bad menu file") << QStringList{"--menu-file", badMenu, "--menu"} << 2 << QByteArray()
                                   << QFile::encodeName(badMenu)
            + ":3: the price '0' of 'Stew' is not a whole number from 1 to 1000000000\n";
    QTest::newRow("no menu file") << QStringList{"--menu-file", folder.filePath("none.menu")} << 2 << QByteArray()
                                  << "tilvara: --menu-file: cannot read '" + QFile::encodeName(folder.filePath("none.menu"))
            + "': No such file or directory\n";
    const QString badFormat = write("bad.fmt", "start = S\nitem = {name} {paid}\n");
    QTest::newRow("bad format file") << QStringList{"--format", badFormat} << 2 << QByteArray()
                                     << QFile::encodeName(badFormat)
            + ":2: the item template has no field 'paid' (it has name, qty, price, amount, row, lane, sale, time)\n";
    // Only the till's font and look can tell a label too wide: it is
    // refused once they are installed, still before the till runs.
    const QString wideMenu = write("wide.menu", "Hot\n  Soup = 7\n  Supercalifragilistic = 4\n");
    // The two widths are measured in the till's own font, so a change to the font, its size or the
    // buttons' width changes the numbers expected here.
    QTest::newRow("label too wide")
        << QStringList{"-platform", "offscreen", "--menu-file", wideMenu, "--listen", "127.0.0.1", "--port", port}
        << 2 << QByteArray()
        << QFile::encodeName(wideMenu)
            + ":3: 'Supercalifragilistic' is too wide for its button at the till's font: 'Supercalifragilistic' takes "
              "147 pixels, and the button has room for 123 a line\n";
    QTest::newRow("version after one of Qt's") << QStringList{"-style", "fusion", "--version"} << 0
                                               << QByteArray("tilvara 1.0.0-0006\n") << QByteArray();
    // An operator's till with no display: advice, not Qt's abort.
    const QByteArray noDisplay = "tilvara: no display to show the window on (DISPLAY is not set); run "
                                 "tilvara-headless for the till on a virtual display, or drive it without one with "
                                 "--script, --autopilot or --control\n";
    // With no arguments nothing drives the till, so a window nobody can see would be of no use,
    // and the program ends with 1. The script rows above, equally without a display, run offscreen
    // and end with 0.
    QTest::newRow("no display") << QStringList{} << 1 << QByteArray() << noDisplay;
    QTest::newRow("no display, one of Qt's") << QStringList{"-style", "Fusion"} << 1 << QByteArray() << noDisplay;
}

void tst_CommandLine::programReadsItBeforeAnyWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, standardOutput);
    QFETCH(QByteArray, standardError);

    const Run run = RunTill(arguments);
    QCOMPARE(run.ExitCode, exitCode);
    QCOMPARE(run.standardOutput, standardOutput);
    // The offscreen platform may add its own notes; the till's line is last.
    QVERIFY2(run.standardError.endsWith(standardError), run.standardError.constData());
    if (!arguments.contains("-platform"))
        QCOMPARE(run.standardError, standardError);
}

// What the till prints and exits on must reach standard output, or it says
// why not and fails.
void tst_CommandLine::writeErrorOnStandardOutput_data()
{
    QTest::addColumn<QString>("option");
    // Options that print an answer and exit. They have no other result than that text, so losing
    // it has to count as a failure.
    for (const char *option : {"--help", "--version", "--menu", "--menu-json"})
        QTest::newRow(option) << option;
}

void tst_CommandLine::writeErrorOnStandardOutput()
{
    QFETCH(QString, option);

    TillProcess till;
    // A write to /dev/full fails with "no space left". Output to a file is commonly buffered, so
    // the error may not show until the buffer is flushed at the end; a program that ignored that
    // flush would exit with 0 here.
    till.process.setStandardOutputFile(QStringLiteral("/dev/full"));
    QVERIFY2(till.Run({option}, 20000), "the till did not end within 20 s");
    QCOMPARE(till.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(till.process.exitCode(), 1);
    QCOMPARE(till.ReadStandardError(), QByteArray("tilvara: cannot write to standard output: No space left on device\n"));
}

// A DISPLAY that no X server answers on is a missing display: the operator's
// till says so and exits 1, a driven one runs offscreen.
void tst_CommandLine::unreachableDisplayIsMissing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("standardError");

    // %1 stands for the display's number, which the test picks when it runs and fills in before it
    // compares.
    QTest::newRow("by hand") << QStringList{} << 1
                             << "tilvara: no display to show the window on (no X server answers on DISPLAY %1); run "
                                "tilvara-headless for the till on a virtual display, or drive it without one with "
                                "--script, --autopilot or --control\n";
    // The word DISPLAY is a placeholder in the arguments; the test puts the display it picked in
    // its place and leaves the environment variable unset. The message has to name the display
    // that was asked for on the command line.
    QTest::newRow("by hand, with Qt's own -display") << QStringList{"-display", "DISPLAY"} << 1
                             << "tilvara: no display to show the window on (no X server answers on DISPLAY %1); run "
                                "tilvara-headless for the till on a virtual display, or drive it without one with "
                                "--script, --autopilot or --control\n";
    const QString script = folder.filePath(QStringLiteral("display.till"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("item Tea\ncash\n") > 0);
    file.close();
    // --no-listen needs a target, so a local UDP one is given, and the row then depends on no free
    // TCP port. Speed 0 and --exit let the sale run through and the program end.
    QTest::newRow("driven") << QStringList{"--no-listen", "--udp", "127.0.0.1:9", "--script", script, "--speed", "0", "--exit"}
                            << 0
                            << "tilvara: no display (no X server answers on DISPLAY %1); the window runs offscreen, "
                               "and the stream is the same\n";
}

void tst_CommandLine::unreachableDisplayIsMissing()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, standardError);

    // A display number with no X server's socket: nothing answers on it here,
    // where even the abstract sockets are this network namespace's own.
    int number = 90;
    // Looks for the first number from 90 on without a socket file. If X90 exists and X91 does not,
    // the display is :91.
    while (number < 1000 && QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
        ++number;
    const QString display = QStringLiteral(":%1").arg(number);
    TillProcess till({}, TillProcess::Display::None);
    // The fetched arguments are this row's own copy, so they can be changed here. The display goes
    // either into them or into the environment, not both, so that the message shows which of the
    // two the program read.
    if (arguments.contains(QStringLiteral("-display")))
        arguments.replace(arguments.indexOf(QStringLiteral("DISPLAY")), display);
    else
        till.SetEnvironment(QStringLiteral("DISPLAY"), display);
    QVERIFY2(till.Run(arguments, 20000), "the till did not end within 20 s");
    const QByteArray said = till.ReadStandardError();
    QCOMPARE(till.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(till.process.exitCode(), exitCode);
    // Its first line; a driven till goes on to say what its outputs do.
    QCOMPARE(QString::fromUtf8(said).section(QLatin1Char('\n'), 0, 0) + QLatin1Char('\n'), standardError.arg(display));
}

// A second till on a lane's port still runs, and says why it has no clients.
void tst_CommandLine::laneListensOnItsPortAndTakenPortIsSaid()
{
    // Finds a port that is free at the moment. It is closed again before the first till starts,
    // which has to be able to take it.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    const QStringList arguments = {"-platform", "offscreen", "--port", QString::number(port)};

    TillProcess first(qEnvironmentVariable("XDG_RUNTIME_DIR"), TillProcess::Display::Inherited);
    TillProcess second(qEnvironmentVariable("XDG_RUNTIME_DIR"), TillProcess::Display::Inherited);
    first.Start(arguments);
    QVERIFY(first.process.waitForStarted());
    int client = -1;
    // Tries again until the first till accepts a connection. The second may not be started before
    // that, or it could win the port, and the complaint would come from the wrong program.
    QTRY_VERIFY_WITH_TIMEOUT((client = RawConnect(port)) >= 0, 20000);
    ::close(client);

    second.Start(arguments);
    const QByteArray line =
        QStringLiteral("tilvara: cannot listen on TCP port %1: The bound address is already in use\n").arg(port).toUtf8();
    QByteArray said;
    // The text may arrive in pieces, so what is read at each try is added to what came before, and
    // the line is looked for in the whole.
    QTRY_VERIFY_WITH_TIMEOUT((said += second.ReadStandardError()).contains(line), 20000);
    QCOMPARE(said.count("tilvara: "), 1);
    // Gives a till that would quit after its complaint the time to do so. Without the pause it
    // might still be seen running a moment before its end.
    QTest::qWait(300);
    QCOMPARE(second.process.state(), QProcess::Running);
    QCOMPARE(first.process.state(), QProcess::Running);
}

// What needs no window (a client of a running till, an answer printed, a bad
// option) is done with no library of the window loaded, by the program or by
// Qt: no GUI or widget library, no font library, no platform plugin. The
// dynamic loader's own list of the files it opened says so; a driven till,
// which has a window, is there to show that the list holds them when they are
// loaded.
void tst_CommandLine::answersLoadNoWindowLibrary_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("window");

    QTest::newRow("send, answered") << QStringList{"--send", "clear"} << 0 << false;
    // A fresh till is started for each row, so cash reaches one that has been given no item. 3
    // says that a till answered and refused the command; 1 is for no till answering and 2 for a
    // bad option.
    QTest::newRow("send, refused") << QStringList{"--send", "cash"} << 3 << false;
    QTest::newRow("wait-ready") << QStringList{"--wait-ready"} << 0 << false;
    QTest::newRow("help") << QStringList{"--help"} << 0 << false;
    QTest::newRow("menu") << QStringList{"--menu"} << 0 << false;
    QTest::newRow("bad option") << QStringList{"--port", "0"} << 2 << false;
    // The counterpart to the other rows: it has a window, so its list has to hold the widget
    // library. Should the trace stop working, this row fails, where the others could pass on an
    // empty list.
    QTest::newRow("driven till") << QStringList{"--autopilot", "--sales", "1", "--speed", "0", "--exit"} << 0 << true;
}

void tst_CommandLine::answersLoadNoWindowLibrary()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(bool, window);

    // The till that the clients talk to, in a runtime folder they share.
    TillProcess served({}, TillProcess::Display::Offscreen);
    // Started for every row, also those that talk to no till, so the rows run under the same
    // conditions.
    served.Start(served.FreePortArguments() << QStringLiteral("--control"));
    TillProcess ready(served.RuntimeDir());
    // --wait-ready comes back with 0 once the till answers on its control channel. Without the
    // wait a --send could come too early, and its exit code would depend on timing.
    QVERIFY2(ready.Run({QStringLiteral("--wait-ready")}, 20000) && ready.process.exitCode() == 0,
             "the till with --control was not ready within 20 s");

    QTemporaryDir traces;
    QVERIFY(traces.isValid());
    TillProcess till(served.RuntimeDir(), TillProcess::Display::Offscreen);
    // LD_DEBUG makes glibc's dynamic loader log the files it handles. It is set for this one
    // process, so neither the serving till nor the client that waited for it writes into the
    // folder.
    till.SetEnvironment(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    till.SetEnvironment(QStringLiteral("LD_DEBUG_OUTPUT"), traces.filePath(QStringLiteral("loaded")));
    // The driven row runs a till of its own beside the one already serving, so it is given a free
    // port.
    if (window)
        arguments = till.FreePortArguments() + arguments;
    QVERIFY2(till.Run(arguments, 30000), "the program did not end within 30 s");
    QCOMPARE(till.process.exitCode(), exitCode);

    // One file per process: the program's, LD_DEBUG_OUTPUT.PID.
    const QStringList files = QDir(traces.path()).entryList(QDir::Files);
    // More than one file would mean that the program had started another process, whose libraries
    // would have to be looked at too.
    QCOMPARE(files.size(), 1);
    QFile trace(traces.filePath(files.first()));
    QVERIFY(trace.open(QIODevice::ReadOnly));
    QStringList opened;
    static const QRegularExpression file(QStringLiteral("\\bfile=(\\S+)"));
    for (QRegularExpressionMatchIterator it = file.globalMatch(QString::fromLocal8Bit(trace.readAll())); it.hasNext();)
        opened << it.next().captured(1);
    // Shows that the trace was written and understood, since the program is known to use this
    // library. An empty list would otherwise satisfy the check for no window library.
    QVERIFY2(opened.filter(QStringLiteral("libQt5Core")).size() > 0, qPrintable(opened.join(QLatin1Char(' '))));
    QStringList windowFiles;
    // Matched as parts of a path, so the version at the end of a library's name does not matter.
    // /platforms/ is the folder Qt loads its platform plugins from.
    for (const char *name : {"libQt5Gui", "libQt5Widgets", "libfontconfig", "libfreetype", "/platforms/"})
        windowFiles << opened.filter(QLatin1String(name));
    if (window)
        QVERIFY2(!opened.filter(QStringLiteral("libQt5Widgets")).isEmpty(), qPrintable(opened.join(QLatin1Char(' '))));
    else
        QVERIFY2(windowFiles.isEmpty(), qPrintable(windowFiles.join(QLatin1Char(' '))));
}

// The executable without the window's module beside it, as a broken install
// would have it: what needs no window still works, and a till that would run
// says in one line why it cannot.
void tst_CommandLine::windowModuleMissing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("standardError");

    // Expected as a beginning, because the loader's own reason follows it and depends on the
    // system and the path.
    QTest::newRow("a till") << QStringList{"--autopilot", "--sales", "1", "--speed", "0", "--exit"} << 1
                            << "tilvara: cannot load the window: ";
    // An empty text means that nothing may be said on standard error at all.
    QTest::newRow("the version") << QStringList{"--version"} << 0 << QString();
    QTest::newRow("a refusal") << QStringList{"--port", "0"} << 2
                               << "tilvara: --port: '0' is not a port number from 1 to 65535";
}

void tst_CommandLine::windowModuleMissing()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, standardError);

    QTemporaryDir alone;
    QVERIFY(alone.isValid());
    const QString program = alone.filePath(QStringLiteral("tilvara"));
    // The executable is copied by itself into an empty folder, so a module looked for beside it is
    // not there. QFile::copy keeps the permissions, so the copy can be run.
    QVERIFY(QFile::copy(TillProcess::Program(), program));
    TillProcess till({}, TillProcess::Display::Offscreen);
    till.SetProgram(program);
    // Of the three rows one would start a till, and it alone is given a free port. The refusal
    // depends on its own --port 0, and the version is asked for by itself.
    if (exitCode != 2 && !arguments.contains(QStringLiteral("--version")))
        arguments = till.FreePortArguments() + arguments;
    QVERIFY2(till.Run(arguments, 20000), "the program did not end within 20 s");
    QCOMPARE(till.process.exitCode(), exitCode);
    const QString said = QString::fromLocal8Bit(till.ReadStandardError());
    // Any text starts with an empty one, so a plain startsWith would accept every complaint in the
    // row that expects none. The empty case is therefore tested apart.
    QVERIFY2(standardError.isEmpty() ? said.isEmpty() : said.startsWith(standardError), qPrintable(said));
    QCOMPARE(said.count(QLatin1Char('\n')), standardError.isEmpty() ? 0 : 1);
}

// The topic as its bytes reach the program: UTF-8 is taken as it is, any
// other byte is refused, not read as U+FFFD.
void tst_CommandLine::topicBytesAsGiven_data()
{
    QTest::addColumn<QByteArray>("topic");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9/lane") << true;
    QTest::newRow("a real U+FFFD") << QByteArray("a\xef\xbf\xbd") << true;
    QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x98\x80") << true;
    // The literal is split because a hexadecimal escape takes as many hex digits as follow:
    // "\xffb" would be one escape and not the byte FF followed by b. FF does not occur in UTF-8 at
    // all.
    QTest::newRow("a stray byte") << QByteArray("a\xff" "b") << false;
    QTest::newRow("Latin-1") << QByteArray("caf\xe9") << false;
    // E2 opens a character of three bytes, but the text ends after the second.
    QTest::newRow("cut short") << QByteArray("a\xe2\x82") << false;
    // C0 AF would spell a slash in two bytes. UTF-8 allows only the shortest form, so a lenient
    // decoder could let a / through here that a check of the bytes had missed.
    QTest::newRow("overlong /") << QByteArray("a\xc0\xaf" "b") << false;
    // ED A0 80 would be U+D800, half of a surrogate pair, which has no place in UTF-8. In the same
    // way F4 90 80 80 in the next row would be U+110000, one past the last code point.
    QTest::newRow("a surrogate") << QByteArray("a\xed\xa0\x80") << false;
    QTest::newRow("past U+10FFFF") << QByteArray("a\xf4\x90\x80\x80") << false;
}

void tst_CommandLine::topicBytesAsGiven()
{
    QFETCH(QByteArray, topic);
    QFETCH(bool, accepted);
    // The arguments go in as raw bytes, as main gets them. The Arguments helper takes a QString,
    // in which bytes that are not UTF-8 would already have been replaced.
    const char *argv[] = {"tilvara", "--mqtt", "b", "--mqtt-topic", topic.constData()};
    const CommandLine read = ReadCommandLine(DecodeArguments(5, argv));
    if (accepted) {
        QVERIFY2(read.Run(), read.failure ? qPrintable(read.failure->strLine) : "prints");
        // Turned back into UTF-8, the topic has to give the same bytes, so nothing was dropped,
        // replaced or normalised on the way.
        QCOMPARE(read.options.stream.mqtt.strTopic.toUtf8(), topic);
    } else {
        QVERIFY(read.failure);
        QCOMPARE(read.failure->Status, 2);
        QCOMPARE(read.failure->strLine, QStringLiteral("tilvara: --mqtt-topic: not a topic prefix: it is not UTF-8"));
    }
    // Every other argument reads as before.
    const char *plain[] = {"tilvara", "--udp", "h\xc3\xa9:5"};
    // The special care for the topic must not change how the other arguments are decoded: the
    // bytes C3 A9 in a UDP target are read as é.
    QCOMPARE(DecodeArguments(3, plain).at(2), QString::fromUtf8("h\u00e9:5"));
}

// Runs the tests with a QCoreApplication, so the test program itself needs no display. The moc
// file is included below because the class with Q_OBJECT is defined in this source file and not in
// a header.
QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
