// The control channel and its --send client, with the real program as a
// child process without a display: every line answered, abusive clients
// dropped, one till on a path, and the socket only ever in a folder of the
// user's own.

#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QtTest>

#include <memory>
#include <set>

#include <csignal>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/drive/DriveTill.h"
#include "tests/shared/ProcessFigures.h"
#include "tests/shared/RawControl.h"
#include "tests/shared/StreamTexts.h"

namespace {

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

// Starts a till with its control channel; returns a client of its stream.
std::unique_ptr<StreamClient> StartControlled(TillProcess &till)
{
    till.Start({QStringLiteral("--control")});
    return Connect();
}

// Reads a process's standard error as it comes, until it holds text.
bool WaitForStandardError(TillProcess &till, QByteArray &seen, const QByteArray &text, int msecs = 20000)
{
    QElapsedTimer waited;
    waited.start();
    while (!seen.contains(text) && waited.elapsed() < msecs) {
        till.process.waitForReadyRead(50);
        seen += till.ReadStandardError();
        if (till.process.state() == QProcess::NotRunning)
            break;
    }
    seen += till.ReadStandardError();
    return seen.contains(text);
}

// The environment of a till with no runtime folder of its own, or with the
// given one, and its temporary folder.
void PlaceTill(TillProcess &till, const QString &runtime, const QString &temp)
{
    till.SetEnvironment(QStringLiteral("XDG_RUNTIME_DIR"), runtime.isEmpty() ? QString() : runtime);
    till.SetEnvironment(QStringLiteral("TMPDIR"), temp);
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

} // namespace

class tst_ControlChannel : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void noRuntimeFolderNoWarning();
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
    void sentActionsAreDoneOrRefused_data();
    void sentActionsAreDoneOrRefused();
    void sendWaitsForATillThatStarts_data();
    void sendWaitsForATillThatStarts();
    void everyWaitEndsOnTime_data();
    void everyWaitEndsOnTime();

private:
    QTemporaryDir runtimeDir;
    // Where the tills of these tests listen for control.
    QString socketPath;
};

void tst_ControlChannel::init()
{
    PrepareRuntime(runtimeDir);
    socketPath = runtimeDir.filePath(QStringLiteral("tilvara-control"));
}

// With no XDG_RUNTIME_DIR (root, a container) the till uses a private
// folder of its own, the control channel's, and Qt has nothing to warn of.
void tst_ControlChannel::noRuntimeFolderNoWarning()
{
    const QString script = WriteFile(runtimeDir, QStringLiteral("tea.till"), "item Tea\ncancel\n");
    TillProcess till(runtimeDir.path());
    till.SetEnvironment(QStringLiteral("XDG_RUNTIME_DIR"), QString());
    till.SetEnvironment(QStringLiteral("TMPDIR"), runtimeDir.path());
    QVERIFY(till.Run({QStringLiteral("--script"), script, QStringLiteral("--exit")}));
    QCOMPARE(till.process.exitCode(), 0);
    QCOMPARE(till.ReadStandardError(), OffscreenNotice);
    const QString folder = runtimeDir.filePath(QStringLiteral("tilvara-%1").arg(::getuid()));
    struct stat status;
    QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &status), 0);
    QVERIFY(S_ISDIR(status.st_mode));
    QCOMPARE(int(status.st_mode & 0777), 0700);
}

void tst_ControlChannel::controlChannelRoundTrip()
{
    TillProcess till(runtimeDir.path());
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

    TillProcess send(runtimeDir.path());
    QVERIFY(send.Run({QStringLiteral("--send"), QStringLiteral("item Tea"), QStringLiteral("--send"),
                      QStringLiteral("cancel")}));
    QCOMPARE(send.ReadStandardOutput(), QByteArray("ok\nok\n"));
    QCOMPARE(send.process.exitCode(), 0);
    QTRY_COMPARE(stream->received, firstSale + StartLine + Line("Tea", 1, 5) + CancelLine);

    // One channel per user: a second till says why it cannot open one.
    TillProcess second(runtimeDir.path());
    QVERIFY(second.Run({QStringLiteral("--control")}));
    QCOMPARE(second.process.exitCode(), 1);
    QVERIFY(second.ReadStandardError().endsWith(
        "tilvara: --control: another till (pid " + QByteArray::number(till.process.processId())
        + ") already holds the control channel on " + QFile::encodeName(socketPath) + "\n"));

    // Nothing of the channel on the network: the stream port is the till's
    // only listening TCP socket.
    QCOMPARE(ListeningPorts(till.process.processId()), QSet<quint16>{quint16(Port)});

    till.process.terminate();
    QVERIFY(till.process.waitForFinished(10000));
    // It said where it listened, for a client of its own.
    QVERIFY(till.ReadStandardError().contains(
        "tilvara: control channel on " + QFile::encodeName(socketPath) + " ("));
    TillProcess orphan(runtimeDir.path());
    QVERIFY(orphan.Run({QStringLiteral("--timeout"), QStringLiteral("0.5"), QStringLiteral("--send"), QStringLiteral("cash")}));
    QCOMPARE(orphan.process.exitCode(), 1);
    QCOMPARE(orphan.ReadStandardError(),
             "tilvara: --send: no till answered on " + QFile::encodeName(socketPath)
                 + " within 0.5 s (start one with --control; --timeout waits longer)\n");
}

// A client that sends no line end is dropped; one that sends far ahead of
// its answers is held back and gets them all; the till and its other
// clients go on.
void tst_ControlChannel::controlChannelDropsAbusiveClients()
{
    TillProcess till(runtimeDir.path());
    till.Start({QStringLiteral("--control")});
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
void tst_ControlChannel::controlChannelAnswersEveryLine_data()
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
    QTest::newRow("a comment on lane 1 of a till alone")
        << false << QByteArray("lane 1 # later\nitem Tea\ncancel\n") << QByteArray("ok\nok\nok\n") << tea;
    QTest::newRow("another lane on a till alone")
        << false << QByteArray("lane 2 item Coffee\nitem Tea\ncancel\n")
        << QByteArray("error: no lane 2; a till alone is lane 1 (--lanes N runs a store)\nok\nok\n") << tea;
    QTest::newRow("a line too long, then more")
        << false << QByteArray(5000, 'x') + "\nitem Tea\ncancel\n"
        << QByteArray("error: line longer than 4096 bytes\nok\nok\n") << tea;
}

void tst_ControlChannel::controlChannelAnswersEveryLine()
{
    QFETCH(bool, viaSocat);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, answers);
    QFETCH(QByteArray, stream);
    TillProcess till(runtimeDir.path());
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
void tst_ControlChannel::clientThatReadsNoAnswersIsDropped()
{
    TillProcess till(runtimeDir.path());
    till.Start(QStringList{QStringLiteral("--control")} + NoStream);
    QByteArray standardError;
    QVERIFY(WaitForStandardError(till, standardError, "control channel on"));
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
        // Not a byte read until the till has said that it dropped the
        // client: a client that read as it sent could keep up.
        QVERIFY2(WaitForStandardError(till, standardError, "dropped control client"),
                 qPrintable(QStringLiteral("client %1 not dropped after %2 bytes sent").arg(round).arg(sent)));
        QByteArray ignored;
        QVERIFY2(control.Read(ignored, -1, true), qPrintable(QStringLiteral("client %1's connection did not end "
                                                                           "after it was dropped")
                                                                 .arg(round)));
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
    TillProcess send(runtimeDir.path());
    QVERIFY(send.Run({QStringLiteral("--send"), QStringLiteral("clear")}, 20000));
    QCOMPARE(send.ReadStandardOutput(), QByteArray("ok\n"));
    QCOMPARE(standardError + till.ReadStandardError(), QByteArray());
}

// A client that goes while its wait holds the channel takes the wait with
// it: the next client is served at once, not an hour later.
void tst_ControlChannel::clientThatGoesEndsItsWait_data()
{
    QTest::addColumn<bool>("viaSend");
    QTest::newRow("--send stopped with Ctrl+C") << true;
    QTest::newRow("a socket that closes") << false;
}

void tst_ControlChannel::clientThatGoesEndsItsWait()
{
    QFETCH(bool, viaSend);
    TillProcess till(runtimeDir.path());
    const std::unique_ptr<StreamClient> client = StartControlled(till);
    QVERIFY(client);
    {
        RawControl control;
        QVERIFY(control.Connect(socketPath));
        TillProcess waiter(runtimeDir.path());
        QByteArray answers;
        if (viaSend) {
            control.Send("cancel\n");
            QVERIFY(control.Read(answers, 1));
            const QStringList arguments = {QStringLiteral("--send"), QStringLiteral("item Tea"), QStringLiteral("--send"),
                                           QStringLiteral("wait 3600s")};
            // Started in the background by a shell, this test may have
            // SIGINT ignored, and its children with it; a terminal's Ctrl+C
            // reaches --send with the default.
            ::signal(SIGINT, SIG_DFL);
            waiter.Start(arguments);
            QVERIFY(waiter.process.waitForStarted());
            QByteArray printed;
            QTRY_COMPARE_WITH_TIMEOUT(printed += waiter.ReadStandardOutput(), QByteArray("ok\n"), 20000);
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
    TillProcess next(runtimeDir.path());
    QVERIFY2(next.Run({QStringLiteral("--send"), QStringLiteral("cancel")}, 20000),
             "the next --send waited on the wait of a client that had gone");
    QCOMPARE(next.ReadStandardOutput(), QByteArray("ok\n"));
    QTRY_COMPARE(client->received, StartLine + Line("Tea", 1, 5) + CancelLine);
}

// Tills started together on one path: one holds it, and every other is
// refused with a line naming it, each time.
void tst_ControlChannel::oneTillHoldsAControlPath()
{
    const QStringList arguments = QStringList{QStringLiteral("--control")} + NoStream;
    for (int round = 0; round < 8; ++round) {
        TillProcess first(runtimeDir.path()), second(runtimeDir.path());
        first.Start(arguments);
        second.Start(arguments);
        QVERIFY(first.process.waitForStarted() && second.process.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        while (first.process.state() == QProcess::Running && second.process.state() == QProcess::Running
               && waited.elapsed() < 20000)
            QTest::qWait(20);
        TillProcess *refused = first.process.state() == QProcess::Running ? &second : &first;
        TillProcess *holder = refused == &first ? &second : &first;
        QVERIFY2(refused->process.state() == QProcess::NotRunning,
                 qPrintable(QStringLiteral("round %1: both tills run").arg(round)));
        QCOMPARE(refused->process.exitCode(), 1);
        QVERIFY2(holder->process.state() == QProcess::Running, qPrintable(QStringLiteral("round %1: both refused").arg(round)));
        const QByteArray said = refused->ReadStandardError();
        QVERIFY2(said.endsWith("tilvara: --control: another till (pid " + QByteArray::number(holder->process.processId())
                               + ") already holds the control channel on " + QFile::encodeName(socketPath) + "\n"),
                 said.constData());
        // The one that holds the path is reachable on it.
        TillProcess send(runtimeDir.path());
        QVERIFY(send.Run({QStringLiteral("--send"), QStringLiteral("clear")}, 20000));
        QCOMPARE(send.ReadStandardOutput(), QByteArray("ok\n"));
        holder->process.terminate();
        QVERIFY(holder->process.waitForFinished(10000));
    }
}

// The socket is only ever in a folder of the user's own: the runtime folder
// when it is usable, else tilvara-UID in the temporary folder; the till and
// --send refuse, alike, a place that another user owns or can change.
void tst_ControlChannel::controlSocketIsPrivate_data()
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

void tst_ControlChannel::controlSocketIsPrivate()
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

    TillProcess till(runtimeDir.path());
    PlaceTill(till, runtimePath, temp);
    const QStringList arguments = QStringList{QStringLiteral("--control")} + NoStream;
    TillProcess send(runtimeDir.path());
    PlaceTill(send, runtimePath, temp);
    if (!refusal.isEmpty()) {
        QVERIFY(till.Run(arguments, 20000));
        QCOMPARE(till.process.exitCode(), 1);
        const QByteArray said = till.ReadStandardError();
        QVERIFY2(said.endsWith("tilvara: --control: no private folder for the control socket: " + refusal.toUtf8() + "\n"),
                 said.constData());
        QVERIFY(send.Run({QStringLiteral("--send"), QStringLiteral("cancel")}, 20000));
        QCOMPARE(send.process.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(send.ReadStandardError()),
                 QStringLiteral("tilvara: --send: no private folder for the control socket: ") + refusal
                     + QLatin1Char('\n'));
        return;
    }
    till.Start(arguments);
    QByteArray standardError;
    QVERIFY2(WaitForStandardError(till, standardError, "tilvara: control channel on " + QFile::encodeName(socket) + " ("),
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
    QCOMPARE(send.ReadStandardOutput(), QByteArray("ok\n"));
    if (planted) {
        QCoreApplication::processEvents();
        QVERIFY2(!planted->hasPendingConnections(), "--send talked to a socket another user planted");
    }
}

// Each --send is answered ok, refused with the till's reason, or error for a
// line it cannot read, with the exit status that says which; a refused
// action does nothing, on the stream or on the keypad.
void tst_ControlChannel::sentActionsAreDoneOrRefused_data()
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

void tst_ControlChannel::sentActionsAreDoneOrRefused()
{
    QFETCH(QStringList, sends);
    QFETCH(QByteArray, answers);
    QFETCH(QVector<int>, statuses);
    QFETCH(QByteArray, stream);
    TillProcess till(runtimeDir.path());
    const std::unique_ptr<StreamClient> client = StartControlled(till);
    QVERIFY(client);
    QByteArray printed;
    for (int i = 0; i < sends.size(); ++i) {
        TillProcess send(runtimeDir.path());
        QVERIFY(send.Run({QStringLiteral("--send"), sends[i]}, 20000));
        printed += send.ReadStandardOutput();
        QVERIFY2(send.process.exitCode() == statuses[i],
                 qPrintable(QStringLiteral("--send '%1' exited %2").arg(sends[i]).arg(send.process.exitCode())));
    }
    QCOMPARE(printed, answers);
    // Whatever was done is on the stream once a last, harmless action is
    // answered, and nothing else.
    TillProcess last(runtimeDir.path());
    QVERIFY(last.Run({QStringLiteral("--send"), QStringLiteral("clear")}, 20000));
    QCOMPARE(last.process.exitCode(), 0);
    QTRY_COMPARE(client->received, stream);
}

// --send and --wait-ready started before the till wait for it, within their
// bound, and are answered once it serves.
void tst_ControlChannel::sendWaitsForATillThatStarts_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("answers");
    QTest::addColumn<QByteArray>("cancel"); // the answer to a cancel sent next
    QTest::newRow("send") << QStringList{"--timeout", "60", "--send", "type 2", "--send", "item Tea"}
                          << QByteArray("ok\nok\n") << QByteArray("ok\n");
    QTest::newRow("wait-ready") << QStringList{"--wait-ready", "--timeout", "60"} << QByteArray()
                                << QByteArray("refused: no sale open\n");
}

void tst_ControlChannel::sendWaitsForATillThatStarts()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, answers);
    QFETCH(QByteArray, cancel);
    TillProcess early(runtimeDir.path());
    early.Start(arguments);
    QVERIFY(early.process.waitForStarted());
    // It is waiting, not refused: still running with no till.
    QVERIFY(!early.process.waitForFinished(300));
    TillProcess till(runtimeDir.path());
    const std::unique_ptr<StreamClient> client = StartControlled(till);
    QVERIFY(client);
    QVERIFY2(early.Ended(60000), "it was not answered once the till served");
    QCOMPARE(early.process.exitCode(), 0);
    QCOMPARE(early.ReadStandardOutput(), answers);
    QCOMPARE(early.ReadStandardError(), QByteArray());
    // Ready means that the next line is answered at once, by the till that
    // did what the early one sent, and nothing else.
    TillProcess next(runtimeDir.path());
    QVERIFY(next.Run({QStringLiteral("--timeout"), QStringLiteral("0"), QStringLiteral("--send"), QStringLiteral("cancel")}, 20000));
    QCOMPARE(next.ReadStandardOutput(), cancel);
    if (cancel == "ok\n")
        QTRY_VERIFY2(client->received.endsWith(CancelLine), client->received.constData());
    else
        QCOMPARE(client->received, QByteArray());
}

// --timeout bounds each answer as well as the connection: a till that is
// stopped (SIGSTOP) takes the connection and answers nothing, so it is not
// ready, and --send gives up on it; a line's own wait is not counted as
// lateness.
void tst_ControlChannel::everyWaitEndsOnTime_data()
{
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answers");
    QTest::addColumn<QByteArray>("said"); // %PATH: the socket's path
    QTest::newRow("wait-ready, a stopped till")
        << true << QStringList{"--wait-ready", "--timeout", "1"} << 1 << QByteArray()
        << QByteArray("tilvara: --wait-ready: no till answered on %PATH within 1 s (start one with --control; "
                      "--timeout waits longer)\n");
    QTest::newRow("send, a stopped till")
        << true << QStringList{"--timeout", "1", "--send", "clear"} << 1 << QByteArray()
        << QByteArray("tilvara: --send: the till on %PATH did not answer 'clear' within 1 s (--timeout waits longer)\n");
    QTest::newRow("send, a wait longer than the timeout")
        << false << QStringList{"--timeout", "0.2", "--send", "wait 1500ms", "--send", "lane 1 wait 1500ms"} << 0
        << QByteArray("ok\nok\n") << QByteArray();
}

void tst_ControlChannel::everyWaitEndsOnTime()
{
    QFETCH(bool, stopped);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, answers);
    QFETCH(QByteArray, said);
    TillProcess till(runtimeDir.path());
    const std::unique_ptr<StreamClient> client = StartControlled(till);
    QVERIFY(client);
    TillProcess ready(runtimeDir.path());
    QVERIFY(ready.Run({QStringLiteral("--wait-ready")}, 20000));
    QCOMPARE(ready.process.exitCode(), 0);
    const QString stat = QStringLiteral("/proc/%1/stat").arg(till.Pid());
    const auto state = [&stat] {
        QFile file(stat);
        const QByteArray line = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        return line.mid(line.lastIndexOf(')') + 2, 1);
    };
    if (stopped) {
        QCOMPARE(::kill(pid_t(till.Pid()), SIGSTOP), 0);
        QTRY_COMPARE(state(), QByteArray("T"));
    }
    TillProcess send(runtimeDir.path());
    const bool ended = send.Run(arguments, 20000);
    if (stopped)
        QCOMPARE(::kill(pid_t(till.Pid()), SIGCONT), 0);
    QVERIFY2(ended, "still waiting 20 s after it started");
    QCOMPARE(send.process.exitCode(), status);
    QCOMPARE(send.ReadStandardOutput(), answers);
    QCOMPARE(send.ReadStandardError(), said.replace("%PATH", QFile::encodeName(socketPath)));
    // A till that was stopped serves again once it goes on.
    TillProcess again(runtimeDir.path());
    QVERIFY(again.Run({QStringLiteral("--send"), QStringLiteral("clear")}, 20000));
    QCOMPARE(again.ReadStandardOutput(), QByteArray("ok\n"));
}

QTEST_MAIN(tst_ControlChannel)
#include "tst_controlchannel.moc"
