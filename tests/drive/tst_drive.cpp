// The till driven besides the operator: by a script, from a recording, by
// the autopilot and over the control channel. The whole program runs as a
// child process without a display wherever the command line is under test;
// the recorder is tested in this process, on the real window, clicked as a
// person clicks it.

#include <QAbstractButton>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTableView>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <set>

#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/MainWindow.h"
#include "drive/Recorder.h"
#include "drive/ScriptRunner.h"
#include "drive/TillScript.h"
#include "pos/POSController.h"
#include "pos/TCPOutput.h"
#include "tests/shared/Clicks.h"
#include "tests/shared/ProcessFigures.h"
#include "tests/shared/RawControl.h"
#include "tests/shared/StreamClient.h"
#include "tests/shared/StreamTexts.h"

namespace {

constexpr quint16 Port = 8081;

// The operator's worked example: 2 Coffee, Sandwich, Apple Pie, the Sandwich
// row deleted, paid with 1000.
const QByteArray WorkedExample = StartLine + Line("Coffee", 2, 10) + Line("Sandwich", 1, 8)
    + Line("Apple Pie", 1, 90) + "(Delete) " + Line("Sandwich", 1, 8) + Totals(100, 1000, 900);

// No stream port, for a till that need not be reached on it; the datagrams
// go to the discard port on loopback.
const QStringList NoStream = {QStringLiteral("--no-listen"), QStringLiteral("--udp"), QStringLiteral("127.0.0.1:9")};

const QByteArray OffscreenNotice = "tilvara: no display; the window runs offscreen, and the stream is the same\n";

// The till as a child process with no display and a runtime directory of
// its own.
class Till
{
public:
    explicit Till(const QString &runtimeDir, bool blPlatformGiven = false)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QLatin1String(name));
        if (blPlatformGiven)
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        process.setProcessEnvironment(environment);
        process.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/tilvara"));
    }

    ~Till()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    bool Run(const QStringList &arguments, int msecs = 60000)
    {
        process.setArguments(arguments);
        process.start();
        return process.waitForFinished(msecs);
    }

    QProcess process;
};

// A client of the stream that retries until the till listens.
std::unique_ptr<StreamClient> Connect()
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 20000) {
        auto client = std::make_unique<StreamClient>(Port);
        if (client->socket.waitForConnected(200))
            return client;
        QTest::qWait(50);
    }
    return nullptr;
}

// Whether the process has ended within msecs: one that ended while the
// event loop ran is done already, which waitForFinished does not count.
bool Ended(QProcess &process, int msecs)
{
    return process.state() == QProcess::NotRunning || process.waitForFinished(msecs);
}

// Everything a client received up to the end of the stream.
bool ReadToEnd(StreamClient &client, int msecs = 60000)
{
    QElapsedTimer waited;
    waited.start();
    while (client.socket.state() != QAbstractSocket::UnconnectedState && waited.elapsed() < msecs)
        QTest::qWait(20);
    client.received += client.socket.readAll();
    return client.socket.state() == QAbstractSocket::UnconnectedState;
}

// Connects to the till's control channel, retrying while it starts: a
// socket file left by an earlier till answers no one.
bool ConnectControl(QLocalSocket &socket, const QString &path)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 20000) {
        socket.connectToServer(path);
        if (socket.waitForConnected(200))
            return true;
        socket.abort();
        QTest::qWait(50);
    }
    return false;
}

QString WriteFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return {};
    return path;
}

// The ports on which a process has TCP sockets listening.
std::set<int> ListeningPorts(qint64 pid)
{
    std::set<QByteArray> inodes;
    QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    static const QRegularExpression socket(QStringLiteral("^socket:\\[(\\d+)\\]$"));
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray link = QFile::encodeName(fds.filePath(fd));
        char target[256];
        const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        const QRegularExpressionMatch match = socket.match(QString::fromLatin1(target, int(length)));
        if (match.hasMatch())
            inodes.insert(match.captured(1).toLatin1());
    }
    std::set<int> ports;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file{QString::fromLatin1(table)};
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine();
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            // local address, state (0A: listening), ..., inode
            if (fields.size() > 9 && fields[3] == "0A" && inodes.count(fields[9]))
                ports.insert(fields[1].split(':').last().toInt(nullptr, 16));
        }
    }
    return ports;
}

// Starts a till with its control channel; returns a client of its stream.
std::unique_ptr<StreamClient> StartControlled(Till &till)
{
    till.process.setArguments({QStringLiteral("--control")});
    till.process.start();
    return Connect();
}

// Reads a process's standard error as it comes, until it holds text.
bool WaitForStandardError(QProcess &process, QByteArray &seen, const QByteArray &text, int msecs = 20000)
{
    QElapsedTimer waited;
    waited.start();
    while (!seen.contains(text) && waited.elapsed() < msecs) {
        process.waitForReadyRead(50);
        seen += process.readAllStandardError();
        if (process.state() == QProcess::NotRunning)
            break;
    }
    seen += process.readAllStandardError();
    return seen.contains(text);
}

// The environment of a till with no runtime folder of its own, or with the
// given one, and its temporary folder.
void PlaceTill(Till &till, const QString &runtime, const QString &temp)
{
    QProcessEnvironment environment = till.process.processEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty())
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("TMPDIR"), temp);
    till.process.setProcessEnvironment(environment);
}

bool MakeFolder(const QString &path, int mode)
{
    const QByteArray name = QFile::encodeName(path);
    return ::mkdir(name.constData(), 0700) == 0 && ::chmod(name.constData(), mode_t(mode)) == 0;
}

uid_t NobodyUid()
{
    const struct passwd *nobody = ::getpwnam("nobody");
    return nobody ? nobody->pw_uid : uid_t(65534);
}

struct SaleFigures {
    int sales = 0, canceled = 0, deletes = 0, typedQuantities = 0, exact = 0, over = 0;
};

// Walks the stream sale by sale and checks each one's sums: the item lines
// less the delete lines make the total, and paid less total is the balance.
// A failed check fails the calling test function.
void CheckSales(const QByteArray &stream, SaleFigures &figures)
{
    static const QRegularExpression itemLine(QStringLiteral("^(\\(Delete\\) )?(.+) x (\\d+)\\t\\t\\t\\t\\$(\\d+)$"));
    const QList<QByteArray> lines = stream.split('\n');
    qulonglong sum = 0;
    bool open = false;
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]);
        if (line == QLatin1String("Tavro Transaction Start")) {
            QVERIFY2(!open, qPrintable(QStringLiteral("line %1: a sale starts inside a sale").arg(i + 1)));
            open = true;
            sum = 0;
            ++figures.sales;
        } else if (const QRegularExpressionMatch item = itemLine.match(line); item.hasMatch()) {
            QVERIFY(open);
            const qulonglong total = item.captured(4).toULongLong();
            if (item.capturedLength(1) > 0) {
                sum -= total;
                ++figures.deletes;
            } else {
                sum += total;
                figures.typedQuantities += item.captured(3) != QLatin1String("1");
            }
        } else if (line == QLatin1String("=== CANCEL ===")) {
            QVERIFY(open);
            open = false;
            ++figures.canceled;
        } else if (line.isEmpty() && i + 5 < lines.size() && lines[i + 1].startsWith("Total:")) {
            QVERIFY(open);
            const qulonglong total = lines[i + 1].mid(lines[i + 1].indexOf('$') + 1).toULongLong();
            const qulonglong paid = lines[i + 2].mid(lines[i + 2].indexOf('$') + 1).toULongLong();
            const qulonglong balance = lines[i + 3].mid(lines[i + 3].indexOf('$') + 1).toULongLong();
            QVERIFY2(total == sum, qPrintable(QStringLiteral("sale %1: total %2, lines %3").arg(figures.sales).arg(total).arg(sum)));
            QVERIFY2(paid - total == balance && paid >= total, qPrintable(QStringLiteral("sale %1").arg(figures.sales)));
            QCOMPARE(lines[i + 5], QByteArray("Transaction Finish"));
            (balance == 0 ? figures.exact : figures.over) += 1;
            open = false;
            i += 5;
        } else {
            QVERIFY2(line.isEmpty() && i == lines.size() - 1, qPrintable(QStringLiteral("line %1: %2").arg(i + 1).arg(line)));
        }
    }
    QVERIFY(!open);
}

} // namespace

class tst_Drive : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void scriptGivesTheWorkedExample_data();
    void scriptGivesTheWorkedExample();
    void scriptWithoutExitSaysItIsDone();
    void noRuntimeFolderNoWarning();
    void recordedClicksReplayToTheSameBytes();
    void recordingKeepsItsFileUntilTheFirstAction();
    void autopilotIsReproducibleAndAddsUp();
    void controlChannelRoundTrip();
    void controlChannelDropsAbusiveClients();
    void controlChannelAnswersEveryLine_data();
    void controlChannelAnswersEveryLine();
    void clientThatReadsNoAnswersIsDropped();
    void clientThatGoesEndsItsWait_data();
    void clientThatGoesEndsItsWait();
    void oneTillHoldsAControlPath();
    void controlSocketIsPrivate_data();
    void controlSocketIsPrivate();
    void scriptLinesAreTextOrRefused_data();
    void scriptLinesAreTextOrRefused();
    void scriptOfAnySizeIsReadWholeOrRefused_data();
    void scriptOfAnySizeIsReadWholeOrRefused();
    void badInputStopsBeforeAnything_data();
    void badInputStopsBeforeAnything();
    void waitForClientsThatCannotConnectIsRefused();
    void sentActionsAreDoneOrRefused_data();
    void sentActionsAreDoneOrRefused();
    void scriptLineOutcomes_data();
    void scriptLineOutcomes();
    void scriptIsJudgedAgainstTheTillItself();
    void sendWaitsForATillThatStarts_data();
    void sendWaitsForATillThatStarts();
    void logRecordsEachOutcome_data();
    void logRecordsEachOutcome();
    void autopilotOutcomesAreLogged();

private:
    QTemporaryDir runtimeDir;
    // Where the tills of these tests listen for control.
    QString socketPath;
};

void tst_Drive::init()
{
    QVERIFY(runtimeDir.isValid());
    socketPath = runtimeDir.filePath(QStringLiteral("tilvara-control"));
    QFile::setPermissions(runtimeDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, Port);
    QVERIFY2(!probe.waitForConnected(300), "port 8081 is taken by another program");
}

void tst_Drive::scriptGivesTheWorkedExample_data()
{
    QTest::addColumn<bool>("platformGiven");
    QTest::addColumn<QString>("speed");
    QTest::addColumn<QByteArray>("standardError");
    QTest::newRow("no display at all") << false << QStringLiteral("1") << OffscreenNotice;
    // At speed 0 a burst of actions leaves in fewer writes: the same bytes.
    QTest::newRow("platform chosen, speed 0") << true << QStringLiteral("0") << QByteArray();
}

void tst_Drive::scriptGivesTheWorkedExample()
{
    QFETCH(bool, platformGiven);
    QFETCH(QString, speed);
    QFETCH(QByteArray, standardError);
    QCOMPARE(WorkedExample.size(), 172);
    // The keypad's double zero, a correction with <- and a cash amount typed
    // over a number already shown: other keys, the same stream.
    const QString script = WriteFile(runtimeDir, QStringLiteral("worked.till"),
                                     "# the worked example\n"
                                     "type 2\n"
                                     "item Coffee   # from the Drinks page\n"
                                     "\n"
                                     "item Sandwich\r\n"
                                     "wait 100ms\n"
                                     "item apple PIE # any case: the stream spells it as the menu does\n"
                                     "delete 2\n"
                                     "type 5\n"
                                     "key <-\n"
                                     "type 100\n"
                                     "key 0\n"
                                     "cash 1000\n");
    QVERIFY(!script.isEmpty());

    Till till(runtimeDir.path(), platformGiven);
    till.process.setArguments({QStringLiteral("--script"), script, QStringLiteral("--exit"), QStringLiteral("--speed"),
                               speed, QStringLiteral("--wait-clients"), QStringLiteral("1")});
    till.process.start();
    const std::unique_ptr<StreamClient> client = Connect();
    QVERIFY(client);
    QVERIFY(till.process.waitForFinished(60000));
    QVERIFY(ReadToEnd(*client));
    QCOMPARE(client->received, WorkedExample);
    QCOMPARE(till.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(till.process.exitCode(), 0);
    QCOMPARE(till.process.readAllStandardError(), standardError);
}

// Offscreen, nobody sees that a till whose script is done still runs: it
// says so, once, and how to end it.
void tst_Drive::scriptWithoutExitSaysItIsDone()
{
    const QString script = WriteFile(runtimeDir, QStringLiteral("tea.till"), "item Tea\ncancel\n");
    Till till(runtimeDir.path());
    till.process.setArguments({QStringLiteral("--script"), script, QStringLiteral("--wait-clients"), QStringLiteral("1")});
    till.process.start();
    const std::unique_ptr<StreamClient> client = Connect();
    QVERIFY(client);
    QTRY_COMPARE_WITH_TIMEOUT(client->received, StartLine + Line("Tea", 1, 5) + CancelLine, 20000);
    const QByteArray done = "tilvara: the script is done; the till still serves its stream, offscreen: end it with "
                            "Ctrl+C or kill " + QByteArray::number(till.process.processId())
        + " (or give --exit next time)\n";
    QByteArray said;
    QTRY_VERIFY2_WITH_TIMEOUT((said += till.process.readAllStandardError()).endsWith(done), said.constData(), 20000);
    QCOMPARE(said, OffscreenNotice + done);
    // And it does serve.
    const std::unique_ptr<StreamClient> later = Connect();
    QVERIFY(later);
    QCOMPARE(::kill(pid_t(till.process.processId()), SIGTERM), 0);
    QVERIFY(till.process.waitForFinished(10000));
    QCOMPARE(till.process.exitCode(), 0);
    QCOMPARE(till.process.readAllStandardError(), QByteArray());
}

// With no XDG_RUNTIME_DIR (root, a container) the till uses a private
// folder of its own, the control channel's, and Qt has nothing to warn of.
void tst_Drive::noRuntimeFolderNoWarning()
{
    const QString script = WriteFile(runtimeDir, QStringLiteral("tea.till"), "item Tea\ncancel\n");
    Till till(runtimeDir.path());
    QProcessEnvironment environment = till.process.processEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.insert(QStringLiteral("TMPDIR"), runtimeDir.path());
    till.process.setProcessEnvironment(environment);
    QVERIFY(till.Run({QStringLiteral("--script"), script, QStringLiteral("--exit")}));
    QCOMPARE(till.process.exitCode(), 0);
    QCOMPARE(till.process.readAllStandardError(), OffscreenNotice);
    const QString folder = runtimeDir.filePath(QStringLiteral("tilvara-%1").arg(::getuid()));
    struct stat status;
    QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &status), 0);
    QVERIFY(S_ISDIR(status.st_mode));
    QCOMPARE(int(status.st_mode & 0777), 0700);
}

void tst_Drive::recordedClicksReplayToTheSameBytes()
{
    const QString path = runtimeDir.filePath(QStringLiteral("recorded.till"));
    QByteArray live;
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QString error;
        Recorder recorder(path);
        QVERIFY2(recorder.Open(error), qPrintable(error));
        recorder.Watch(window.Handle());
        StreamClient client(Port);
        const TCPOutput *output = window.findChild<POSController *>()->Output();
        QTRY_COMPARE(output->ClientCount(), 1);
        QTableView *ticket = window.findChild<QTableView *>();
        const auto click = [&window](const char *label) {
            QAbstractButton *button = FindButton(window, QLatin1String(label));
            QVERIFY2(button, label);
            QTest::mouseClick(button, Qt::LeftButton);
        };

        click("Delete"); // nothing selected: nothing happens
        QVERIFY(ClickKeys(window, QStringLiteral("3")));
        click("Drinks");
        click("Coffee");
        // 10^15, then a key the keypad refuses: a replay must not try it.
        QVERIFY(ClickKeys(window, QStringLiteral("100000000000000")));
        click("0");
        click("7");
        click("Lunch");
        click("Pizza");
        QTest::qWait(300);
        click("Others");
        click("Sundae");
        QVERIFY(ClickRow(*ticket, 1));
        click("Delete");
        QVERIFY(ClickKeys(window, QStringLiteral("2")));
        click("Cash"); // short
        click("Clear");
        click("3");
        click("00");
        click("<-");
        click("Cash");
        click("Drinks");
        click("Tea");
        click("Cancel");
        click("Beer");
        click("Cash");
        const QByteArray pizza = Line("Pizza", 1000000000000000, 6000000000000000);
        const QByteArray expected = StartLine + Line("Coffee", 3, 15) + pizza + Line("Sundae", 1, 12) + "(Delete) "
            + pizza + Totals(27, 30, 3) + StartLine + Line("Tea", 1, 5) + CancelLine + StartLine
            + Line("Beer", 1, 6) + Totals(6, 6, 0);
        QTRY_COMPARE(client.received, expected);
        live = client.received;
    }

    QFile recorded(path);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    const QByteArray script = recorded.readAll();
    const QRegularExpressionMatch pause =
        QRegularExpression(QStringLiteral("item Pizza\nwait (\\d+)ms\nitem Sundae\n")).match(QString::fromUtf8(script));
    QVERIFY2(pause.hasMatch() && pause.captured(1).toInt() >= 300, script.constData());
    // The short cash is kept, as a refusal that the replay expects.
    QCOMPARE(script.count("\nrefused cash\n"), 1);
    // It starts with the first action, not with the time before it.
    QVERIFY2(script.split('\n').value(1) == "type 3", script.constData());

    ScriptLines steps;
    QString error;
    QVERIFY2(LoadScript(path, steps, error), qPrintable(error));
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    StreamClient client(Port);
    QTRY_COMPARE(window.findChild<POSController *>()->Output()->ClientCount(), 1);
    auto *runner = new ScriptRunner(window.Handle(), 1.0);
    bool done = false;
    QElapsedTimer replay;
    replay.start();
    runner->Queue(steps, [&done] { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    // The waits are kept: the recorded pause at least.
    QVERIFY(replay.elapsed() >= 300);
    QTRY_COMPARE(client.received.size(), live.size());
    QCOMPARE(client.received, live);
}

// A till that ends before its first action, here one with no display to
// show the window on, leaves an existing recording as it was.
void tst_Drive::recordingKeepsItsFileUntilTheFirstAction()
{
    const QString path = runtimeDir.filePath(QStringLiteral("lunch.till"));
    const QByteArray before = "# an earlier recording\ntype 2\nitem Coffee\nwait 1200ms\ncash\n";
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(before) == before.size());
    }
    Till till(runtimeDir.path());
    QVERIFY(till.Run({QStringLiteral("--record"), path}));
    QCOMPARE(till.process.exitCode(), 1);
    QVERIFY2(till.process.readAllStandardError().startsWith("tilvara: no display"), "not the line on the display");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

void tst_Drive::autopilotIsReproducibleAndAddsUp()
{
    const auto run = [this](const char *seed, QByteArray &stream) {
        Till till(runtimeDir.path());
        till.process.setArguments({QStringLiteral("--autopilot"), QStringLiteral("--seed"), QLatin1String(seed),
                                   QStringLiteral("--sales"), QStringLiteral("60"), QStringLiteral("--speed"),
                                   QStringLiteral("0"), QStringLiteral("--exit"), QStringLiteral("--wait-clients"),
                                   QStringLiteral("1")});
        till.process.start();
        const std::unique_ptr<StreamClient> client = Connect();
        QVERIFY(client);
        QVERIFY(till.process.waitForFinished(60000));
        QCOMPARE(till.process.exitCode(), 0);
        QVERIFY(ReadToEnd(*client));
        stream = client->received;
    };
    QByteArray first, second, other;
    run("42", first);
    run("42", second);
    run("43", other);
    QCOMPARE(second, first);
    QVERIFY(other != first);

    for (const QByteArray *stream : {&first, &other}) {
        SaleFigures figures;
        CheckSales(*stream, figures);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(figures.sales, 60);
        QVERIFY(figures.canceled > 0);
        QVERIFY(figures.deletes > 0);
        QVERIFY(figures.typedQuantities > 0);
        QVERIFY(figures.exact > 0);
        QVERIFY(figures.over > 0);
    }
}

void tst_Drive::controlChannelRoundTrip()
{
    Till till(runtimeDir.path());
    const std::unique_ptr<StreamClient> stream = StartControlled(till);
    QVERIFY(stream);
    QLocalSocket control;
    QVERIFY(ConnectControl(control, socketPath));

    control.write("type 2\nitem Coffee\nitem Nothing\n" + QByteArray(5000, 'x') + "\ndelete 3\nwait 50ms\ncash 20\n");
    QByteArray answers;
    QTRY_VERIFY_WITH_TIMEOUT((answers += control.readAll()).count('\n') >= 7, 20000);
    // Looked at once the till answers: a client may connect the moment the
    // socket listens, before the till has made it the user's alone.
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(socketPath).constData(), &status), 0);
    QVERIFY(S_ISSOCK(status.st_mode));
    QCOMPARE(int(status.st_mode & 0777), 0600);
    QCOMPARE(answers, QByteArray("ok\nok\n"
                                 "error: no item 'Nothing' on the menu (the closest is 'Steak'; tilvara --menu lists them all)\n"
                                 "error: line longer than 4096 bytes\n"
                                 "refused: no ticket row 3 (the ticket has 1)\n"
                                 "ok\nok\n"));
    const QByteArray firstSale = StartLine + Line("Coffee", 2, 10) + Totals(10, 20, 10);
    QTRY_COMPARE(stream->received, firstSale);

    Till send(runtimeDir.path());
    QVERIFY(send.Run({QStringLiteral("--send"), QStringLiteral("item Tea"), QStringLiteral("--send"),
                      QStringLiteral("cancel")}));
    QCOMPARE(send.process.readAllStandardOutput(), QByteArray("ok\nok\n"));
    QCOMPARE(send.process.exitCode(), 0);
    QTRY_COMPARE(stream->received, firstSale + StartLine + Line("Tea", 1, 5) + CancelLine);

    // One channel per user: a second till says why it cannot open one.
    Till second(runtimeDir.path());
    QVERIFY(second.Run({QStringLiteral("--control")}));
    QCOMPARE(second.process.exitCode(), 1);
    QVERIFY(second.process.readAllStandardError().endsWith(
        "tilvara: --control: another till (pid " + QByteArray::number(till.process.processId())
        + ") already holds the control channel on " + QFile::encodeName(socketPath) + "\n"));

    // Nothing of the channel on the network: the stream port is the till's
    // only listening TCP socket.
    QCOMPARE(ListeningPorts(till.process.processId()), std::set<int>{Port});

    till.process.terminate();
    QVERIFY(till.process.waitForFinished(10000));
    // It said where it listened, for a client of its own.
    QVERIFY(till.process.readAllStandardError().contains(
        "tilvara: control channel on " + QFile::encodeName(socketPath) + " ("));
    Till orphan(runtimeDir.path());
    QVERIFY(orphan.Run({QStringLiteral("--timeout"), QStringLiteral("0.5"), QStringLiteral("--send"), QStringLiteral("cash")}));
    QCOMPARE(orphan.process.exitCode(), 1);
    QCOMPARE(orphan.process.readAllStandardError(),
             "tilvara: --send: no till answered on " + QFile::encodeName(socketPath)
                 + " within 0.5 s (start one with --control; --timeout waits longer)\n");
}

// A client that sends no line end is dropped; one that sends far ahead of
// its answers is held back and gets them all; the till and its other
// clients go on.
void tst_Drive::controlChannelDropsAbusiveClients()
{
    Till till(runtimeDir.path());
    till.process.setArguments({QStringLiteral("--control")});
    till.process.start();
    QLocalSocket endless, flood, polite;
    for (QLocalSocket *client : {&endless, &flood, &polite})
        QVERIFY(ConnectControl(*client, socketPath));
    endless.write(QByteArray(100000, 'x'));
    QByteArray lines;
    for (int i = 0; i < 5000; ++i)
        lines += "clear\n";
    flood.write(lines);
    QTRY_COMPARE_WITH_TIMEOUT(endless.state(), QLocalSocket::UnconnectedState, 20000);
    QByteArray flooded;
    QTRY_VERIFY_WITH_TIMEOUT((flooded += flood.readAll()).count('\n') >= 5000, 60000);
    QCOMPARE(flooded, lines.replace("clear", "ok"));
    QCOMPARE(flood.state(), QLocalSocket::ConnectedState);

    polite.write("item Tea\ncancel\n");
    QByteArray answers;
    QTRY_VERIFY_WITH_TIMEOUT((answers += polite.readAll()).count('\n') >= 2, 20000);
    QCOMPARE(answers, QByteArray("ok\nok\n"));
    QCOMPARE(till.process.state(), QProcess::Running);
}

// Whatever a client sends, and however it ends its sending, it gets one
// answer a line, then the end of the connection once every answer is out:
// a client that closes its sending side after its lines (as a shell's
// `printf ... | socat` does) reads them all.
void tst_Drive::controlChannelAnswersEveryLine_data()
{
    QTest::addColumn<bool>("viaSocat");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("answers");
    QTest::addColumn<QByteArray>("stream");
    const QByteArray tea = StartLine + Line("Tea", 1, 5) + CancelLine;
    QTest::newRow("socat, its input ended") << true << QByteArray("item Tea\ncancel\n") << QByteArray("ok\nok\n") << tea;
    QTest::newRow("half-closed, the last line without its end")
        << false << QByteArray("item Tea\ncancel") << QByteArray("ok\nok\n") << tea;
    // A reader that stops at the NUL would ring up Coffee x 1.
    QTest::newRow("NUL inside a line") << false << QByteArray("item Coffee\0 x 99\nitem Tea\ncancel\n", 33)
                                       << QByteArray("error: a NUL byte in the line\nok\nok\n") << tea;
    QTest::newRow("NUL in a comment") << false << QByteArray("item Coffee # \0\nitem Tea\ncancel\n", 32)
                                      << QByteArray("error: a NUL byte in the line\nok\nok\n") << tea;
    QTest::newRow("U+FFFD in a comment is text")
        << false << QByteArray("item Tea # \xEF\xBF\xBD\ncancel\n") << QByteArray("ok\nok\n") << tea;
    QTest::newRow("not UTF-8") << false << QByteArray("item Caf\xE9\nitem Tea\ncancel\n")
                               << QByteArray("error: not UTF-8 text\nok\nok\n") << tea;
    // A till alone is lane 1, as in a store.
    QTest::newRow("lane 1 on a till alone")
        << false << QByteArray("lane 1 item Tea\nlane 1 cancel\n") << QByteArray("ok\nok\n") << tea;
    QTest::newRow("another lane on a till alone")
        << false << QByteArray("lane 2 item Coffee\nitem Tea\ncancel\n")
        << QByteArray("error: no lane 2; a till alone is lane 1 (--lanes N runs a store)\nok\nok\n") << tea;
    QTest::newRow("a line too long, then more")
        << false << QByteArray(5000, 'x') + "\nitem Tea\ncancel\n"
        << QByteArray("error: line longer than 4096 bytes\nok\nok\n") << tea;
}

void tst_Drive::controlChannelAnswersEveryLine()
{
    QFETCH(bool, viaSocat);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, answers);
    QFETCH(QByteArray, stream);
    Till till(runtimeDir.path());
    const std::unique_ptr<StreamClient> client = StartControlled(till);
    QVERIFY(client);
    QByteArray received;
    if (viaSocat) {
        QLocalSocket ready;
        QVERIFY(ConnectControl(ready, socketPath));
        ready.abort();
        // socat gives up on the answers 30 s after its input ended; the till
        // ends the connection as soon as they are out.
        QProcess socat;
        socat.start(QStringLiteral("socat"), {QStringLiteral("-t"), QStringLiteral("30"), QStringLiteral("-"),
                                              QStringLiteral("UNIX-CONNECT:") + socketPath});
        QVERIFY2(socat.waitForStarted(), "socat (Debian's package socat) is not installed");
        socat.write(sent);
        socat.closeWriteChannel();
        QVERIFY2(socat.waitForFinished(60000), "socat did not end after its answers");
        QCOMPARE(socat.exitCode(), 0);
        received = socat.readAllStandardOutput();
    } else {
        RawControl control;
        QVERIFY(control.Connect(socketPath));
        QVERIFY(control.Send(sent));
        QCOMPARE(::shutdown(control.fd, SHUT_WR), 0);
        QVERIFY2(control.Read(received), qPrintable("no end of the connection after " + received));
    }
    QCOMPARE(received, answers);
    QTRY_COMPARE(client->received, stream);
    QCOMPARE(till.process.state(), QProcess::Running);
}

// A client that sends and never reads its answers is dropped once the
// answers waiting for it pass their bound, with one line saying so; the till
// holds no more for it than that, however many such clients come.
void tst_Drive::clientThatReadsNoAnswersIsDropped()
{
    Till till(runtimeDir.path());
    till.process.setArguments(QStringList{QStringLiteral("--control")} + NoStream);
    till.process.start();
    QByteArray standardError;
    QVERIFY(WaitForStandardError(till.process, standardError, "control channel on"));
    // What the till says from here on is about the clients.
    standardError.remove(0, standardError.indexOf('\n', standardError.indexOf("control channel on")) + 1);
    // Each line asks for an answer of about 4 KiB: an item that is not on
    // the menu, named back in the answer.
    const QByteArray line = "item " + QByteArray(4000, 'x') + '\n';
    const QRegularExpression dropped(
        QStringLiteral("^tilvara: dropped control client \\(pid %1\\): it reads no answers \\((\\d+) bytes waiting "
                       "for it, limit 65536\\)$")
            .arg(QCoreApplication::applicationPid()));
    qint64 firstRss = -1;
    constexpr int Clients = 8;
    for (int round = 0; round < Clients; ++round) {
        RawControl control;
        QVERIFY(control.Connect(socketPath));
        // Its own receive buffer as small as the kernel allows: the answers
        // wait on the till's side.
        const int small = 1;
        ::setsockopt(control.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        qint64 sent = 0;
        // 300 lines of answers are about 1.2 MB, far past what may wait.
        for (int i = 0; i < 300 && control.Send(line); ++i)
            sent += line.size();
        QByteArray ignored;
        QVERIFY2(control.Read(ignored, -1, true), qPrintable(QStringLiteral("client %1 not dropped after %2 bytes sent")
                                                                 .arg(round)
                                                                 .arg(sent)));
        QVERIFY(WaitForStandardError(till.process, standardError, "dropped control client"));
        const int end = standardError.indexOf('\n');
        QVERIFY(end > 0);
        const QByteArray said = standardError.left(end);
        standardError.remove(0, end + 1);
        const QRegularExpressionMatch match = dropped.match(QString::fromUtf8(said));
        QVERIFY2(match.hasMatch(), said.constData());
        // The bound, and the one answer that passed it.
        QVERIFY(match.captured(1).toInt() <= 65536 + line.size() + 64);
        if (round == 0)
            firstRss = RssKiB(till.process.processId());
    }
    const qint64 lastRss = RssKiB(till.process.processId());
    if (MemoryComparable)
        QVERIFY2(lastRss - firstRss < 8 * 1024,
                 qPrintable(QStringLiteral("resident memory %1 KiB after the first client, %2 KiB after %3")
                                .arg(firstRss)
                                .arg(lastRss)
                                .arg(Clients)));

    // The till goes on serving, and said nothing more: one line a client.
    Till send(runtimeDir.path());
    QVERIFY(send.Run({QStringLiteral("--send"), QStringLiteral("clear")}, 20000));
    QCOMPARE(send.process.readAllStandardOutput(), QByteArray("ok\n"));
    QCOMPARE(standardError + till.process.readAllStandardError(), QByteArray());
}

// A client that goes while its wait holds the channel takes the wait with
// it: the next client is served at once, not an hour later.
void tst_Drive::clientThatGoesEndsItsWait_data()
{
    QTest::addColumn<bool>("viaSend");
    QTest::newRow("--send stopped with Ctrl+C") << true;
    QTest::newRow("a socket that closes") << false;
}

void tst_Drive::clientThatGoesEndsItsWait()
{
    QFETCH(bool, viaSend);
    Till till(runtimeDir.path());
    const std::unique_ptr<StreamClient> client = StartControlled(till);
    QVERIFY(client);
    {
        RawControl control;
        QVERIFY(control.Connect(socketPath));
        Till waiter(runtimeDir.path());
        QByteArray answers;
        if (viaSend) {
            control.Send("cancel\n");
            QVERIFY(control.Read(answers, 1));
            waiter.process.setArguments({QStringLiteral("--send"), QStringLiteral("item Tea"), QStringLiteral("--send"),
                                         QStringLiteral("wait 3600s")});
            // Started in the background by a shell, this test may have
            // SIGINT ignored, and its children with it; a terminal's Ctrl+C
            // reaches --send with the default.
            ::signal(SIGINT, SIG_DFL);
            waiter.process.start();
            QVERIFY(waiter.process.waitForStarted());
            QByteArray printed;
            QTRY_COMPARE_WITH_TIMEOUT(printed += waiter.process.readAllStandardOutput(), QByteArray("ok\n"), 20000);
            ::kill(pid_t(waiter.process.processId()), SIGINT);
            QVERIFY(waiter.process.waitForFinished(20000));
        } else {
            // Both lines come in one piece: once the first is answered, the
            // wait is queued behind it.
            QVERIFY(control.Send("item Tea\nwait 3600s\n"));
            QVERIFY(control.Read(answers, 1));
            QCOMPARE(answers, QByteArray("ok\n"));
        }
    }
    Till next(runtimeDir.path());
    QVERIFY2(next.Run({QStringLiteral("--send"), QStringLiteral("cancel")}, 20000),
             "the next --send waited on the wait of a client that had gone");
    QCOMPARE(next.process.readAllStandardOutput(), QByteArray("ok\n"));
    QTRY_COMPARE(client->received, StartLine + Line("Tea", 1, 5) + CancelLine);
}

// Tills started together on one path: one holds it, and every other is
// refused with a line naming it, each time.
void tst_Drive::oneTillHoldsAControlPath()
{
    const QStringList arguments = QStringList{QStringLiteral("--control")} + NoStream;
    for (int round = 0; round < 8; ++round) {
        Till first(runtimeDir.path()), second(runtimeDir.path());
        first.process.setArguments(arguments);
        second.process.setArguments(arguments);
        first.process.start();
        second.process.start();
        QVERIFY(first.process.waitForStarted() && second.process.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        while (first.process.state() == QProcess::Running && second.process.state() == QProcess::Running
               && waited.elapsed() < 20000)
            QTest::qWait(20);
        Till *refused = first.process.state() == QProcess::Running ? &second : &first;
        Till *holder = refused == &first ? &second : &first;
        QVERIFY2(refused->process.state() == QProcess::NotRunning,
                 qPrintable(QStringLiteral("round %1: both tills run").arg(round)));
        QCOMPARE(refused->process.exitCode(), 1);
        QVERIFY2(holder->process.state() == QProcess::Running, qPrintable(QStringLiteral("round %1: both refused").arg(round)));
        const QByteArray said = refused->process.readAllStandardError();
        QVERIFY2(said.endsWith("tilvara: --control: another till (pid " + QByteArray::number(holder->process.processId())
                               + ") already holds the control channel on " + QFile::encodeName(socketPath) + "\n"),
                 said.constData());
        // The one that holds the path is reachable on it.
        Till send(runtimeDir.path());
        QVERIFY(send.Run({QStringLiteral("--send"), QStringLiteral("clear")}, 20000));
        QCOMPARE(send.process.readAllStandardOutput(), QByteArray("ok\n"));
        holder->process.terminate();
        QVERIFY(holder->process.waitForFinished(10000));
    }
}

// The socket is only ever in a folder of the user's own: the runtime folder
// when it is usable, else tilvara-UID in the temporary folder; the till and
// --send refuse, alike, a place that another user owns or can change.
void tst_Drive::controlSocketIsPrivate_data()
{
    QTest::addColumn<QString>("runtime"); // empty: not set
    QTest::addColumn<int>("runtimeMode");
    QTest::addColumn<bool>("runtimeOthers");
    QTest::addColumn<int>("fallbackMode"); // 0: not there beforehand
    QTest::addColumn<bool>("fallbackOthers");
    QTest::addColumn<int>("tempMode");
    QTest::addColumn<QString>("socket"); // where it listens; %T the temporary folder
    QTest::addColumn<QString>("refusal"); // or why it cannot

    const QString fallback = QStringLiteral("%T/tilvara-%1/tilvara-control").arg(::geteuid());
    const QString inRuntime = QStringLiteral("%R/tilvara-control");
    const auto row = [](const char *name, const QString &runtime, int runtimeMode, bool runtimeOthers, int fallbackMode,
                        bool fallbackOthers, int tempMode, const QString &socket, const QString &refusal) {
        QTest::newRow(name) << runtime << runtimeMode << runtimeOthers << fallbackMode << fallbackOthers << tempMode
                            << socket << refusal;
    };
    const QString run = QStringLiteral("run");
    row("runtime folder of the user's own", run, 0700, false, 0, false, 01777, inRuntime, {});
    row("no runtime folder: one made in the temporary folder", {}, 0, false, 0, false, 01777, fallback, {});
    row("runtime folder open to others", run, 0755, false, 0, false, 01777, fallback, {});
    row("runtime folder a symbolic link", QStringLiteral("link"), 0700, false, 0, false, 01777, fallback, {});
    row("runtime folder of another user, a socket planted in it", run, 0700, true, 0, false, 01777, fallback, {});
    row("fallback folder there, the user's own", {}, 0, false, 0700, false, 01777, fallback, {});
    const QString folder = QStringLiteral("%T/tilvara-%1").arg(::geteuid());
    row("fallback folder of another user", {}, 0, false, 0700, true, 01777, {},
        QStringLiteral("XDG_RUNTIME_DIR is not set, and %1 belongs to user %2, not to user %3")
            .arg(folder)
            .arg(NobodyUid())
            .arg(::geteuid()));
    row("fallback folder open to others", {}, 0, false, 0777, false, 01777, {},
        QStringLiteral("XDG_RUNTIME_DIR is not set, and %1 has mode 0777, not 0700").arg(folder));
    row("fallback folder a symbolic link", {}, 0, false, -1, false, 01777, {},
        QStringLiteral("XDG_RUNTIME_DIR is not set, and %1 is a symbolic link").arg(folder));
    row("temporary folder open to others and not sticky", {}, 0, false, 0, false, 0777, {},
        QStringLiteral("XDG_RUNTIME_DIR is not set, and %T can be written by others and is not sticky"));
    row("runtime folder open, fallback of another user", run, 0777, false, 0700, true, 01777, {},
        QStringLiteral("XDG_RUNTIME_DIR is not usable: %R has mode 0777, not 0700, and %1 belongs to user %2, not to "
                       "user %3")
            .arg(folder)
            .arg(NobodyUid())
            .arg(::geteuid()));
}

void tst_Drive::controlSocketIsPrivate()
{
    QFETCH(QString, runtime);
    QFETCH(int, runtimeMode);
    QFETCH(bool, runtimeOthers);
    QFETCH(int, fallbackMode);
    QFETCH(bool, fallbackOthers);
    QFETCH(int, tempMode);
    QFETCH(QString, socket);
    QFETCH(QString, refusal);
    if ((runtimeOthers || fallbackOthers) && ::geteuid() != 0)
        QSKIP("a folder of another user is made with chown, which needs root");

    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString temp = base.filePath(QStringLiteral("tmp"));
    QVERIFY(MakeFolder(temp, tempMode));
    const QString own = base.filePath(QStringLiteral("own"));
    QVERIFY(MakeFolder(own, 0700));
    QString runtimePath;
    std::unique_ptr<QLocalServer> planted;
    if (runtime == QLatin1String("link")) {
        runtimePath = base.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(own, runtimePath));
    } else if (!runtime.isEmpty()) {
        runtimePath = base.filePath(runtime);
        QVERIFY(MakeFolder(runtimePath, runtimeMode));
        if (runtimeOthers) {
            planted = std::make_unique<QLocalServer>();
            QVERIFY(planted->listen(runtimePath + QStringLiteral("/tilvara-control")));
            QCOMPARE(::chown(QFile::encodeName(planted->fullServerName()).constData(), NobodyUid(), NobodyUid()), 0);
            QCOMPARE(::chown(QFile::encodeName(runtimePath).constData(), NobodyUid(), NobodyUid()), 0);
        }
    }
    const QString folder = temp + QStringLiteral("/tilvara-%1").arg(::geteuid());
    if (fallbackMode < 0) {
        QVERIFY(QFile::link(own, folder));
    } else if (fallbackMode > 0) {
        QVERIFY(MakeFolder(folder, fallbackMode));
        if (fallbackOthers)
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), NobodyUid(), NobodyUid()), 0);
    }
    socket.replace(QLatin1String("%T"), temp).replace(QLatin1String("%R"), runtimePath);
    refusal.replace(QLatin1String("%T"), temp).replace(QLatin1String("%R"), runtimePath);

    Till till(runtimeDir.path());
    PlaceTill(till, runtimePath, temp);
    till.process.setArguments(QStringList{QStringLiteral("--control")} + NoStream);
    Till send(runtimeDir.path());
    PlaceTill(send, runtimePath, temp);
    if (!refusal.isEmpty()) {
        QVERIFY(till.Run(till.process.arguments(), 20000));
        QCOMPARE(till.process.exitCode(), 1);
        const QByteArray said = till.process.readAllStandardError();
        QVERIFY2(said.endsWith("tilvara: --control: no private folder for the control socket: " + refusal.toUtf8() + "\n"),
                 said.constData());
        QVERIFY(send.Run({QStringLiteral("--send"), QStringLiteral("cancel")}, 20000));
        QCOMPARE(send.process.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(send.process.readAllStandardError()),
                 QStringLiteral("tilvara: --send: no private folder for the control socket: ") + refusal
                     + QLatin1Char('\n'));
        return;
    }
    till.process.start();
    QByteArray standardError;
    QVERIFY2(WaitForStandardError(till.process, standardError, "tilvara: control channel on " + QFile::encodeName(socket) + " ("),
             standardError.constData());
    struct stat status;
    QCOMPARE(::lstat(QFile::encodeName(socket).constData(), &status), 0);
    QVERIFY(S_ISSOCK(status.st_mode));
    QCOMPARE(int(status.st_mode & 0777), 0600);
    QCOMPARE(status.st_uid, ::geteuid());
    const QString socketFolder = QFileInfo(socket).path();
    QCOMPARE(::lstat(QFile::encodeName(socketFolder).constData(), &status), 0);
    QVERIFY(S_ISDIR(status.st_mode));
    QCOMPARE(int(status.st_mode & 07777), 0700);
    // --send finds the same place by the same rule.
    QVERIFY(send.Run({QStringLiteral("--send"), QStringLiteral("clear")}, 20000));
    QCOMPARE(send.process.readAllStandardOutput(), QByteArray("ok\n"));
    if (planted) {
        QCoreApplication::processEvents();
        QVERIFY2(!planted->hasPendingConnections(), "--send talked to a socket another user planted");
    }
}

// A line is text when it is valid UTF-8, whatever it holds, and nothing
// when it holds a NUL.
void tst_Drive::scriptLinesAreTextOrRefused_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("error"); // empty: read
    QTest::newRow("U+FFFD in a comment") << QByteArray("item Tea # \xEF\xBF\xBD\ncash\n") << QString();
    QTest::newRow("the last code point, and a character off the basic plane")
        << QByteArray("# \xF4\x8F\xBF\xBF \xF0\x9F\x8D\xB5\nitem Tea\n") << QString();
    QTest::newRow("NUL before an amount") << QByteArray("item Tea\ncash\0 1\n", 17)
                                          << QStringLiteral("%FILE:2: a NUL byte in the line");
    QTest::newRow("NUL in a comment") << QByteArray("# \0\n", 4) << QStringLiteral("%FILE:1: a NUL byte in the line");
    QTest::newRow("a byte of Latin-1") << QByteArray("item Tea\n# caf\xE9\n") << QStringLiteral("%FILE:2: not UTF-8 text");
    QTest::newRow("an overlong slash") << QByteArray("# \xC0\xAF\n") << QStringLiteral("%FILE:1: not UTF-8 text");
    QTest::newRow("a surrogate") << QByteArray("# \xED\xA0\x80\n") << QStringLiteral("%FILE:1: not UTF-8 text");
    QTest::newRow("a sequence cut short") << QByteArray("# \xE2\x82\n") << QStringLiteral("%FILE:1: not UTF-8 text");
}

void tst_Drive::scriptLinesAreTextOrRefused()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, error);
    const QString file = WriteFile(runtimeDir, QStringLiteral("text.till"), script);
    QVERIFY(!file.isEmpty());
    error.replace(QLatin1String("%FILE"), file);
    ScriptLines steps;
    QString said;
    QCOMPARE(LoadScript(file, steps, said), error.isEmpty());
    QCOMPARE(said, error);
    QCOMPARE(steps.isEmpty(), !error.isEmpty());
}

// However large, a script is read and checked to its last line, or refused
// with a line saying how large is too large; never read as empty.
void tst_Drive::scriptOfAnySizeIsReadWholeOrRefused_data()
{
    QTest::addColumn<qint64>("size"); // a file of that size, sparse, or
    QTest::addColumn<bool>("piped");  // a pipe of that many bytes
    QTest::addColumn<QString>("error");
    const QString tooLarge =
        QStringLiteral("tilvara: --script: '%FILE' is larger than 16777216 bytes (16 MiB), the most a script may hold; "
                       "split it");
    // The size of a whole file of comment lines, and of its bad last line.
    QTest::newRow("at the limit, its last line bad") << qint64(16 * 1024 * 1024) << false
                                                     << QStringLiteral("%FILE:%LAST: unknown action 'frobnicate' (the "
                                                                       "actions are type, key, clear, item, delete, "
                                                                       "cancel, cash, wait, faults)");
    QTest::newRow("one byte past the limit") << qint64(16 * 1024 * 1024 + 1) << false << tooLarge;
    QTest::newRow("3 GiB, sparse") << qint64(3) * 1024 * 1024 * 1024 << false << tooLarge;
    QTest::newRow("past the limit through a pipe") << qint64(16 * 1024 * 1024 + 1) << true
                                                   << QStringLiteral("tilvara: --script: '/dev/stdin' is larger than "
                                                                     "16777216 bytes (16 MiB), the most a script may "
                                                                     "hold; split it");
}

void tst_Drive::scriptOfAnySizeIsReadWholeOrRefused()
{
    QFETCH(qint64, size);
    QFETCH(bool, piped);
    QFETCH(QString, error);
    const QByteArray lastLine = "frobnicate\n";
    QByteArray content;
    int lines = 0;
    if (size <= 64 * 1024 * 1024) {
        // Comment lines, the bad line last.
        const QByteArray comment = "# " + QByteArray(61, 'c') + '\n';
        content.reserve(int(size));
        while (content.size() + comment.size() <= size - lastLine.size()) {
            content += comment;
            ++lines;
        }
        if (const int rest = int(size - lastLine.size() - content.size()); rest > 0) {
            content += QByteArray(rest - 1, '#') + '\n';
            ++lines;
        }
        content += lastLine;
        ++lines;
        QCOMPARE(qint64(content.size()), size);
    }
    const QString file = runtimeDir.filePath(QStringLiteral("large.till"));
    if (!piped) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (content.isEmpty())
            QVERIFY(out.resize(size)); // sparse: no disk taken
        else
            QCOMPARE(out.write(content), qint64(content.size()));
    }
    error.replace(QLatin1String("%FILE"), file).replace(QLatin1String("%LAST"), QString::number(lines));

    Till till(runtimeDir.path());
    till.process.setArguments(QStringList{QStringLiteral("--script"), piped ? QStringLiteral("/dev/stdin") : file,
                                          QStringLiteral("--exit")}
                              + NoStream);
    till.process.start();
    if (piped) {
        till.process.write(content);
        till.process.closeWriteChannel();
    }
    QVERIFY(till.process.waitForFinished(60000));
    QFile::remove(file);
    QCOMPARE(till.process.exitCode(), 2);
    QCOMPARE(QString::fromUtf8(till.process.readAllStandardError()), error + QLatin1Char('\n'));
}

void tst_Drive::badInputStopsBeforeAnything_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("standardError");
    const QStringList scriptArgs = {QStringLiteral("--script"), QStringLiteral("%FILE")};
    const auto row = [](const char *name, const QStringList &arguments, const QByteArray &script, const char *error) {
        QTest::newRow(name) << arguments << script << QString::fromUtf8(error);
    };
    row("unknown word", scriptArgs, "type 2\nfrobnicate 3\n",
        "%FILE:2: unknown action 'frobnicate' (the actions are type, key, clear, item, delete, cancel, cash, wait, faults)");
    row("unknown item", scriptArgs, "item Cofee\n",
        "%FILE:1: no item 'Cofee' on the menu (the closest is 'Coffee'; tilvara --menu lists them all)");
    row("the menu's own spelling", scriptArgs, "item Hamburger\n",
        "%FILE:1: no item 'Hamburger' on the menu (the closest is 'Hamberger'; tilvara --menu lists them all)");
    row("letters to type", scriptArgs, "type 2x\n", "%FILE:1: 'type' takes digits, as in 'type 25'");
    row("bad wait", scriptArgs, "wait 5 minutes\n",
        "%FILE:1: bad wait '5 minutes' (write e.g. 500ms, 2s or 1.5s, up to 1 hour)");
    row("wait past an hour", scriptArgs, "wait 3601s\n",
        "%FILE:1: bad wait '3601s' (write e.g. 500ms, 2s or 1.5s, up to 1 hour)");
    row("not UTF-8", scriptArgs, "item Caf\xe9\n", "%FILE:1: not UTF-8 text");
    row("faults neither on nor off", scriptArgs, "faults maybe\n", "%FILE:1: 'faults' takes on or off, as in 'faults off'");
    row("faults without a rate", {QStringLiteral("--faults"), QStringLiteral("drop")}, {},
        "tilvara: --faults: 'drop' has no rate (write KIND=RATE, e.g. split=0.1)");
    row("no such file", {QStringLiteral("--script"), QStringLiteral("%DIR/none.till")}, {},
        "tilvara: --script: cannot read '%DIR/none.till': No such file or directory");
    row("speed not a number", scriptArgs + QStringList{QStringLiteral("--speed"), QStringLiteral("fast")}, "cash\n",
        "tilvara: --speed: 'fast' is not a factor from 0 to 1000");
    row("speed without a drive", {QStringLiteral("--speed"), QStringLiteral("2")}, {},
        "tilvara: --speed: needs --script, --autopilot or --control");
    row("exit without an end", {QStringLiteral("--autopilot"), QStringLiteral("--exit")}, {},
        "tilvara: --exit: needs --script, or --autopilot with --sales");
    row("no sales", {QStringLiteral("--autopilot"), QStringLiteral("--sales"), QStringLiteral("0")}, {},
        "tilvara: --sales: '0' is not a number of sales from 1 to 1000000000");
    row("seed past 64 bits", {QStringLiteral("--autopilot"), QStringLiteral("--seed"), QStringLiteral("18446744073709551616")}, {},
        "tilvara: --seed: '18446744073709551616' is not a number from 0 to 18446744073709551615");
    row("rate of nothing", {QStringLiteral("--autopilot"), QStringLiteral("--rate"), QStringLiteral("0")}, {},
        "tilvara: --rate: '0' is not a number of sales a minute from 0.1 to 60000");
    row("seed without the autopilot", {QStringLiteral("--seed"), QStringLiteral("1")}, {},
        "tilvara: --seed: needs --autopilot");
    row("script and autopilot", scriptArgs + QStringList{QStringLiteral("--autopilot")}, "cash\n",
        "tilvara: --script: cannot go with --autopilot");
    row("record where nothing can be written", {QStringLiteral("--record"), QStringLiteral("%DIR/no/such/dir/x.till")}, {},
        "tilvara: --record: cannot open '%DIR/no/such/dir/x.till': No such file or directory");
    row("send with a drive", {QStringLiteral("--control"), QStringLiteral("--send"), QStringLiteral("cash")}, {},
        "tilvara: --send: cannot go with --control");
    row("value missing", {QStringLiteral("--script")}, {}, "tilvara: --script: needs a value");
    row("unknown option", {QStringLiteral("--scirpt"), QStringLiteral("x")}, {},
        "tilvara: --scirpt: unknown option (see tilvara --help)");
}

void tst_Drive::badInputStopsBeforeAnything()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, script);
    QFETCH(QString, standardError);
    const QString file = WriteFile(runtimeDir, QStringLiteral("bad.till"), script);
    QVERIFY(!file.isEmpty());
    for (QString &argument : arguments)
        argument.replace(QLatin1String("%FILE"), file).replace(QLatin1String("%DIR"), runtimeDir.path());
    standardError.replace(QLatin1String("%FILE"), file).replace(QLatin1String("%DIR"), runtimeDir.path());

    Till till(runtimeDir.path());
    QVERIFY(till.Run(arguments, 20000));
    QCOMPARE(till.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(till.process.exitCode(), 2);
    QCOMPARE(QString::fromUtf8(till.process.readAllStandardError()), standardError + QLatin1Char('\n'));
    QCOMPARE(till.process.readAllStandardOutput(), QByteArray());
    // Stopped before the first action, and before the stream port opened.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, Port);
    QVERIFY(!probe.waitForConnected(100));
}

// With the stream's port taken no client can ever come: the till says so and
// ends, instead of waiting for ever without a word.
void tst_Drive::waitForClientsThatCannotConnectIsRefused()
{
    QTcpServer taker;
    QVERIFY(taker.listen(QHostAddress::Any, Port));
    const QString file = WriteFile(runtimeDir, QStringLiteral("sale.till"), "item Tea\ncash\n");
    QVERIFY(!file.isEmpty());
    Till till(runtimeDir.path());
    QVERIFY(till.Run({QStringLiteral("--wait-clients"), QStringLiteral("1"), QStringLiteral("--script"), file,
                      QStringLiteral("--exit")},
                     20000));
    QCOMPARE(till.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(till.process.exitCode(), 1);
    QCOMPARE(till.process.readAllStandardError(),
             OffscreenNotice
                 + "tilvara: cannot listen on TCP port 8081: The bound address is already in use\n"
                   "tilvara: --wait-clients: no client can connect, as the stream's port is not listened on\n");
}

// Each --send is answered ok, refused with the till's reason, or error for a
// line it cannot read, with the exit status that says which; a refused
// action does nothing, on the stream or on the keypad.
void tst_Drive::sentActionsAreDoneOrRefused_data()
{
    QTest::addColumn<QStringList>("sends"); // one --send each
    QTest::addColumn<QByteArray>("answers");
    QTest::addColumn<QVector<int>>("statuses");
    QTest::addColumn<QByteArray>("stream");
    const QByteArray coffee = StartLine + Line("Coffee", 2, 10);
    // The cash after a short one pays exactly the total: nothing of the
    // refused amount stayed on the keypad.
    QTest::newRow("short cash names the total")
        << QStringList{"type 2", "item Coffee", "cash 3", "cash"}
        << QByteArray("ok\nok\nrefused: cash $3 is less than the total of $10\nok\n") << QVector<int>{0, 0, 3, 0}
        << coffee + Totals(10, 10, 0);
    QTest::newRow("cash with no sale open") << QStringList{"cash"} << QByteArray("refused: no sale open\n")
                                            << QVector<int>{3} << QByteArray();
    QTest::newRow("cancel with no sale open") << QStringList{"cancel"} << QByteArray("refused: no sale open\n")
                                              << QVector<int>{3} << QByteArray();
    QTest::newRow("no such row") << QStringList{"item Tea", "delete 2", "cancel"}
                                 << QByteArray("ok\nrefused: no ticket row 2 (the ticket has 1)\nok\n")
                                 << QVector<int>{0, 3, 0} << StartLine + Line("Tea", 1, 5) + CancelLine;
    QTest::newRow("the keypad's limit")
        << QStringList{"type 10000000000000000", "item Tea", "cash"}
        << QByteArray("refused: 10000000000000000 passes the keypad's limit of 1000000000000000\nok\nok\n")
        << QVector<int>{3, 0, 0} << StartLine + Line("Tea", 1, 5) + Totals(5, 5, 0);
    QTest::newRow("faults on a till without them")
        << QStringList{"faults off"}
        << QByteArray("refused: the till puts no faults on the stream (start it with --faults)\n") << QVector<int>{3}
        << QByteArray();
    QTest::newRow("a line it cannot read")
        << QStringList{"item Nothing", "frobnicate"}
        << QByteArray("error: no item 'Nothing' on the menu (the closest is 'Steak'; tilvara --menu lists them all)\n"
                      "error: unknown action 'frobnicate' (the actions are type, key, clear, item, delete, cancel, "
                      "cash, wait, faults)\n")
        << QVector<int>{2, 2} << QByteArray();
}

void tst_Drive::sentActionsAreDoneOrRefused()
{
    QFETCH(QStringList, sends);
    QFETCH(QByteArray, answers);
    QFETCH(QVector<int>, statuses);
    QFETCH(QByteArray, stream);
    Till till(runtimeDir.path());
    const std::unique_ptr<StreamClient> client = StartControlled(till);
    QVERIFY(client);
    QByteArray printed;
    for (int i = 0; i < sends.size(); ++i) {
        Till send(runtimeDir.path());
        QVERIFY(send.Run({QStringLiteral("--send"), sends[i]}, 20000));
        printed += send.process.readAllStandardOutput();
        QVERIFY2(send.process.exitCode() == statuses[i],
                 qPrintable(QStringLiteral("--send '%1' exited %2").arg(sends[i]).arg(send.process.exitCode())));
    }
    QCOMPARE(printed, answers);
    // Whatever was done is on the stream once a last, harmless action is
    // answered, and nothing else.
    Till last(runtimeDir.path());
    QVERIFY(last.Run({QStringLiteral("--send"), QStringLiteral("clear")}, 20000));
    QCOMPARE(last.process.exitCode(), 0);
    QTRY_COMPARE(client->received, stream);
}

// A script's line that the till refuses stops it, unless the line says it
// expects the refusal; one that expects a refusal and is done stops it the
// same way. What the checker foresees stops the till before anything runs.
void tst_Drive::scriptLineOutcomes_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("standardError"); // after the offscreen notice, when it runs
    QTest::addColumn<QByteArray>("stream");     // empty: it never ran
    QTest::newRow("unexpected short cash") << QByteArray("item Tea\ncash 3\ncash\n") << 3
                                           << QStringLiteral("%FILE:2: refused: cash $3 is less than the total of $5")
                                           << QByteArray();
    QTest::newRow("expected short cash runs on")
        << QByteArray("item Tea\nrefused cash 3\ncash 10\n  refused   cancel  \nrefused delete 1\n") << 0
        << QString() << StartLine + Line("Tea", 1, 5) + Totals(5, 10, 5);
    QTest::newRow("expected refusal that does not come") << QByteArray("item Tea\nrefused cash 5\n") << 3
                                                         << QStringLiteral("%FILE:2: refused: expected, but the till took it")
                                                         << QByteArray();
    QTest::newRow("a refusal mark on a line that cannot be read")
        << QByteArray("refused frobnicate\n") << 2
        << QStringLiteral("%FILE:1: 'refused' goes before an action the till can refuse, not before one it cannot "
                          "read: unknown action 'frobnicate' (the actions are type, key, clear, item, delete, cancel, "
                          "cash, wait, faults)")
        << QByteArray();
    QTest::newRow("past the keypad's limit")
        << QByteArray("# ten to the fifteenth\ntype 1000000000000000\nkey 0\n") << 3
        << QStringLiteral("%FILE:3: refused: 0 passes the keypad's limit of 1000000000000000") << QByteArray();
    QTest::newRow("cash past the limit") << QByteArray("item Tea\ncash 1000000000000001\n") << 3
                                         << QStringLiteral("%FILE:2: refused: 1000000000000001 passes the keypad's "
                                                           "limit of 1000000000000000")
                                         << QByteArray();
    QTest::newRow("row not on the ticket") << QByteArray("item Tea\ncash\nitem Coke\ndelete 2\n") << 3
                                           << QStringLiteral("%FILE:4: refused: no ticket row 2 (the ticket has 1)")
                                           << QByteArray();
}

void tst_Drive::scriptLineOutcomes()
{
    QFETCH(QByteArray, script);
    QFETCH(int, exitCode);
    QFETCH(QString, standardError);
    QFETCH(QByteArray, stream);
    const QString file = WriteFile(runtimeDir, QStringLiteral("outcome.till"), script);
    QVERIFY(!file.isEmpty());
    standardError.replace(QLatin1String("%FILE"), file);
    Till till(runtimeDir.path());
    till.process.setArguments({QStringLiteral("--wait-clients"), QStringLiteral("1"), QStringLiteral("--script"), file,
                               QStringLiteral("--exit")});
    till.process.start();
    std::unique_ptr<StreamClient> client;
    if (!stream.isEmpty()) {
        client = Connect();
        QVERIFY(client);
        QVERIFY(ReadToEnd(*client));
        QCOMPARE(client->received, stream);
    }
    QVERIFY(Ended(till.process, 20000));
    QCOMPARE(till.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(till.process.exitCode(), exitCode);
    const QString said = QString::fromUtf8(till.process.readAllStandardError());
    if (stream.isEmpty()) {
        QCOMPARE(said, standardError + QLatin1Char('\n'));
    } else {
        QVERIFY2(said.startsWith(QString::fromUtf8(OffscreenNotice)), qPrintable(said));
        QCOMPARE(said.mid(OffscreenNotice.size()), standardError.isEmpty() ? QString() : standardError + QLatin1Char('\n'));
    }
}

// A line is judged in its turn against what the till holds then, not
// against what the checker foresaw: here the operator cancels the sale
// between the script's lines, and the script's cash is refused.
void tst_Drive::scriptIsJudgedAgainstTheTillItself()
{
    const QString file = WriteFile(runtimeDir, QStringLiteral("judged.till"), "item Tea\n# the operator acts\ncash\nclear\n");
    ScriptLines steps;
    QString error;
    QVERIFY2(LoadScript(file, steps, error), qPrintable(error));
    QCOMPARE(steps.size(), 3);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *runner = new ScriptRunner(window.Handle(), 0.0);
    QString stopped;
    bool done = false;
    runner->onScriptStopped = [&stopped](const QString &strFailure) { stopped = strFailure; };
    runner->Queue(steps.mid(0, 1), [&window] {
        QAbstractButton *cancel = FindButton(window, QStringLiteral("Cancel"));
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    runner->Queue(steps.mid(1), [&done] { done = true; });
    QTRY_COMPARE_WITH_TIMEOUT(stopped, QStringLiteral("3: refused: no sale open"), 20000);
    QTRY_VERIFY(runner->Idle());
    QVERIFY2(!done, "the script ran on past its refused line");
}

// --send and --wait-ready started before the till wait for it, within their
// bound, and are answered once it serves.
void tst_Drive::sendWaitsForATillThatStarts_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("answers");
    QTest::addColumn<QByteArray>("cancel"); // the answer to a cancel sent next
    QTest::newRow("send") << QStringList{"--timeout", "60", "--send", "type 2", "--send", "item Tea"}
                          << QByteArray("ok\nok\n") << QByteArray("ok\n");
    QTest::newRow("wait-ready") << QStringList{"--wait-ready", "--timeout", "60"} << QByteArray()
                                << QByteArray("refused: no sale open\n");
}

void tst_Drive::sendWaitsForATillThatStarts()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, answers);
    QFETCH(QByteArray, cancel);
    Till early(runtimeDir.path());
    early.process.setArguments(arguments);
    early.process.start();
    QVERIFY(early.process.waitForStarted());
    // It is waiting, not refused: still running with no till.
    QVERIFY(!early.process.waitForFinished(300));
    Till till(runtimeDir.path());
    const std::unique_ptr<StreamClient> client = StartControlled(till);
    QVERIFY(client);
    QVERIFY2(Ended(early.process, 60000), "it was not answered once the till served");
    QCOMPARE(early.process.exitCode(), 0);
    QCOMPARE(early.process.readAllStandardOutput(), answers);
    QCOMPARE(early.process.readAllStandardError(), QByteArray());
    // Ready means that the next line is answered at once, by the till that
    // did what the early one sent, and nothing else.
    Till next(runtimeDir.path());
    QVERIFY(next.Run({QStringLiteral("--timeout"), QStringLiteral("0"), QStringLiteral("--send"), QStringLiteral("cancel")}, 20000));
    QCOMPARE(next.process.readAllStandardOutput(), cancel);
    if (cancel == "ok\n")
        QTRY_VERIFY2(client->received.endsWith(CancelLine), client->received.constData());
    else
        QCOMPARE(client->received, QByteArray());
}

// --log has one record of every action line's outcome, in its turn among
// the stream's writes.
void tst_Drive::logRecordsEachOutcome_data()
{
    QTest::addColumn<QByteArray>("script"); // empty: the lines go over the control channel
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QByteArray>("records");
    const QByteArray lines = "item Tea\ncash 3\ncash\n";
    QTest::newRow("control") << QByteArray() << lines + "frobnicate 2\n"
                             << QByteArray("{\"event\":\"action\",\"source\":\"control\",\"action\":\"item Tea\",\"outcome\":\"done\"}\n"
                                           "{\"event\":\"action\",\"source\":\"control\",\"action\":\"cash 3\",\"outcome\":\"refused\",\"reason\":\"cash $3 is less than the total of $5\"}\n"
                                           "{\"event\":\"action\",\"source\":\"control\",\"action\":\"cash\",\"outcome\":\"done\"}\n"
                                           "{\"event\":\"action\",\"source\":\"control\",\"action\":\"frobnicate 2\",\"outcome\":\"error\",\"reason\":\"unknown action 'frobnicate' (the actions are type, key, clear, item, delete, cancel, cash, wait, faults)\"}\n");
    QTest::newRow("script") << QByteArray("item Tea\nrefused cash 3\ncash\n") << QByteArray()
                            << QByteArray("{\"event\":\"action\",\"source\":\"script\",\"action\":\"item Tea\",\"outcome\":\"done\"}\n"
                                          "{\"event\":\"action\",\"source\":\"script\",\"action\":\"cash 3\",\"outcome\":\"refused\",\"reason\":\"cash $3 is less than the total of $5\"}\n"
                                          "{\"event\":\"action\",\"source\":\"script\",\"action\":\"cash\",\"outcome\":\"done\"}\n");
}

void tst_Drive::logRecordsEachOutcome()
{
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, lines);
    QFETCH(QByteArray, records);
    const QString logPath = runtimeDir.filePath(QStringLiteral("outcomes.jsonl"));
    QFile::remove(logPath);
    Till till(runtimeDir.path());
    QStringList arguments = QStringList{QStringLiteral("--log"), logPath} + NoStream;
    if (script.isEmpty()) {
        till.process.setArguments(arguments + QStringList{QStringLiteral("--control")});
        till.process.start();
        RawControl control;
        QVERIFY(control.Connect(socketPath));
        QVERIFY(control.Send(lines));
        QByteArray answers;
        QVERIFY2(control.Read(answers, lines.count('\n')), answers.constData());
        till.process.terminate();
    } else {
        const QString file = WriteFile(runtimeDir, QStringLiteral("logged.till"), script);
        QVERIFY(!file.isEmpty());
        till.process.setArguments(arguments + QStringList{QStringLiteral("--script"), file, QStringLiteral("--exit")});
        till.process.start();
    }
    QVERIFY(Ended(till.process, 20000));
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    static const QRegularExpression time(QStringLiteral("\"time\":\"[^\"]*\","));
    QByteArray outcomes;
    for (const QByteArray &record : log.readAll().split('\n')) {
        if (record.contains("\"event\":\"action\""))
            outcomes += QString::fromUtf8(record).remove(time).toUtf8() + '\n';
    }
    QCOMPARE(outcomes, records);
}

// The autopilot's actions have outcomes too: each sale ends in a cash or a
// cancel that is done, and the only refusals are its short cash, which it
// corrects.
void tst_Drive::autopilotOutcomesAreLogged()
{
    const QString logPath = runtimeDir.filePath(QStringLiteral("autopilot.jsonl"));
    QFile::remove(logPath);
    Till till(runtimeDir.path());
    QVERIFY(till.Run(QStringList{QStringLiteral("--log"), logPath, QStringLiteral("--autopilot"), QStringLiteral("--seed"),
                                 QStringLiteral("42"), QStringLiteral("--sales"), QStringLiteral("40"),
                                 QStringLiteral("--speed"), QStringLiteral("0"), QStringLiteral("--exit")}
                         + NoStream));
    QCOMPARE(till.process.exitCode(), 0);
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    static const QRegularExpression shortCash(QStringLiteral("^cash \\$(\\d+) is less than the total of \\$(\\d+)$"));
    int ends = 0, refused = 0;
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (record.value(QStringLiteral("event")).toString() != QLatin1String("action"))
            continue;
        QCOMPARE(record.value(QStringLiteral("source")).toString(), QStringLiteral("autopilot"));
        const QString action = record.value(QStringLiteral("action")).toString();
        const QString outcome = record.value(QStringLiteral("outcome")).toString();
        if (outcome == QLatin1String("refused")) {
            ++refused;
            const QRegularExpressionMatch match = shortCash.match(record.value(QStringLiteral("reason")).toString());
            QVERIFY2(match.hasMatch() && action == QStringLiteral("cash ") + match.captured(1), line.constData());
        } else {
            QVERIFY2(outcome == QLatin1String("done"), line.constData());
            ends += action.startsWith(QLatin1String("cash")) || action == QLatin1String("cancel");
        }
    }
    QCOMPARE(ends, 40);
    QVERIFY2(refused > 0, "no short cash in 40 sales");
}

QTEST_MAIN(tst_Drive)
#include "tst_drive.moc"
