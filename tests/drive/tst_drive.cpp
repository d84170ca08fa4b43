// The till driven besides the operator: by a script, from a recording, by
// the autopilot and over the control channel. The whole program runs as a
// child process without a display wherever the command line is under test;
// the recorder is tested in this process, on the real window, clicked as a
// person clicks it.

#include <QAbstractButton>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTableView>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "app/MainWindow.h"
#include "drive/Recorder.h"
#include "drive/ScriptRunner.h"
#include "drive/TillScript.h"
#include "pos/POSController.h"
#include "pos/TCPOutput.h"
#include "tests/shared/Clicks.h"
#include "tests/shared/StreamClient.h"
#include "tests/shared/StreamTexts.h"

namespace {

constexpr quint16 Port = 8081;

// The operator's worked example: 2 Coffee, Sandwich, Apple Pie, the Sandwich
// row deleted, paid with 1000.
const QByteArray WorkedExample = StartLine + Line("Coffee", 2, 10) + Line("Sandwich", 1, 8)
    + Line("Apple Pie", 1, 90) + "(Delete) " + Line("Sandwich", 1, 8) + Totals(100, 1000, 900);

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
    void recordedClicksReplayToTheSameBytes();
    void recordingKeepsItsFileUntilTheFirstAction();
    void autopilotIsReproducibleAndAddsUp();
    void controlChannelRoundTrip();
    void controlChannelDropsAbusiveClients();
    void badInputStopsBeforeAnything_data();
    void badInputStopsBeforeAnything();
    void waitForClientsThatCannotConnectIsRefused();

private:
    QTemporaryDir runtimeDir;
};

void tst_Drive::init()
{
    QVERIFY(runtimeDir.isValid());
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
    // It starts with the first action, not with the time before it.
    QVERIFY2(script.split('\n').value(1) == "type 3", script.constData());

    QVector<TillStep> steps;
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
    till.process.setArguments({QStringLiteral("--control")});
    till.process.start();
    const std::unique_ptr<StreamClient> stream = Connect();
    QVERIFY(stream);
    const QString socketPath = runtimeDir.filePath(QStringLiteral("tilvara-control"));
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
                                 "error: no ticket row 3 (the ticket has 1)\n"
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
        "tilvara: --control: another till already listens on " + QFile::encodeName(socketPath) + "\n"));

    // Nothing of the channel on the network: the stream port is the till's
    // only listening TCP socket.
    QCOMPARE(ListeningPorts(till.process.processId()), std::set<int>{Port});

    till.process.terminate();
    QVERIFY(till.process.waitForFinished(10000));
    Till orphan(runtimeDir.path());
    QVERIFY(orphan.Run({QStringLiteral("--send"), QStringLiteral("cash")}));
    QCOMPARE(orphan.process.exitCode(), 1);
    QCOMPARE(orphan.process.readAllStandardError(),
             "tilvara: --send: no till listens on " + QFile::encodeName(socketPath) + " (start one with --control)\n");
}

// A client that sends no line end, or more lines than it reads answers, is
// dropped; the till and its other clients go on.
void tst_Drive::controlChannelDropsAbusiveClients()
{
    Till till(runtimeDir.path());
    till.process.setArguments({QStringLiteral("--control")});
    till.process.start();
    const QString socketPath = runtimeDir.filePath(QStringLiteral("tilvara-control"));
    QLocalSocket endless, flood, polite;
    for (QLocalSocket *client : {&endless, &flood, &polite})
        QVERIFY(ConnectControl(*client, socketPath));
    endless.write(QByteArray(100000, 'x'));
    QByteArray lines;
    for (int i = 0; i < 5000; ++i)
        lines += "clear\n";
    flood.write(lines);
    QTRY_COMPARE_WITH_TIMEOUT(endless.state(), QLocalSocket::UnconnectedState, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(flood.state(), QLocalSocket::UnconnectedState, 20000);

    polite.write("item Tea\ncancel\n");
    QByteArray answers;
    QTRY_VERIFY_WITH_TIMEOUT((answers += polite.readAll()).count('\n') >= 2, 20000);
    QCOMPARE(answers, QByteArray("ok\nok\n"));
    QCOMPARE(till.process.state(), QProcess::Running);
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
        "%FILE:2: unknown action 'frobnicate' (the actions are type, key, clear, item, delete, cancel, cash, wait)");
    row("unknown item", scriptArgs, "item Cofee\n",
        "%FILE:1: no item 'Cofee' on the menu (the closest is 'Coffee'; tilvara --menu lists them all)");
    row("the menu's own spelling", scriptArgs, "item Hamburger\n",
        "%FILE:1: no item 'Hamburger' on the menu (the closest is 'Hamberger'; tilvara --menu lists them all)");
    row("past the keypad's limit", scriptArgs, "# ten to the fifteenth\ntype 1000000000000000\nkey 0\n",
        "%FILE:3: 0 passes the keypad's limit of 1000000000000000");
    row("cash past the limit", scriptArgs, "item Tea\ncash 1000000000000001\n",
        "%FILE:2: 1000000000000001 passes the keypad's limit of 1000000000000000");
    row("letters to type", scriptArgs, "type 2x\n", "%FILE:1: 'type' takes digits, as in 'type 25'");
    row("bad wait", scriptArgs, "wait 5 minutes\n",
        "%FILE:1: bad wait '5 minutes' (write e.g. 500ms, 2s or 1.5s, up to 1 hour)");
    row("wait past an hour", scriptArgs, "wait 3601s\n",
        "%FILE:1: bad wait '3601s' (write e.g. 500ms, 2s or 1.5s, up to 1 hour)");
    row("row not on the ticket", scriptArgs, "item Tea\ncash\nitem Coke\ndelete 2\n",
        "%FILE:4: no ticket row 2 (the ticket has 1)");
    row("not UTF-8", scriptArgs, "item Caf\xe9\n", "%FILE:1: not UTF-8 text");
    row("no such file", {QStringLiteral("--script"), QStringLiteral("%DIR/none.till")}, {},
        "tilvara: --script: cannot read '%DIR/none.till': No such file or directory");
    row("speed not a number", scriptArgs + QStringList{QStringLiteral("--speed"), QStringLiteral("fast")}, "cash\n",
        "tilvara: --speed: 'fast' is not a factor from 0 to 1000");
    row("speed without a drive", {QStringLiteral("--speed"), QStringLiteral("2")}, {},
        "tilvara: --speed: needs --script or --autopilot");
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

QTEST_MAIN(tst_Drive)
#include "tst_drive.moc"
