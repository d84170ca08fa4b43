// The command line's refusals of a drive: bad input stops the till before
// its first action and before the stream's port opens, and a wait for
// clients that can never come is refused.

#include <QTcpServer>
#include <QtTest>

#include "tests/drive/DriveTill.h"

// Runs the till as a child process with a chosen command line and compares its exit code and error
// text, byte for byte, with what is expected. The refusals of bad input are table driven: the data
// function fills in rows of arguments, script and message, and the test function of the same name
// runs once per row. The case of a port already taken has its own test, since the port must be
// occupied first. Both write their scripts into one shared temporary directory.
class tst_DriveOptions : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this by name before each test function and again before each data row, so
    // every run of the till follows a fresh PrepareRuntime.
    void init();
    void badInputStopsBeforeAnything_data();
    void badInputStopsBeforeAnything();
    void waitForClientsThatCannotConnectIsRefused();

private:
    QTemporaryDir runtimeDir;
};

void tst_DriveOptions::init()
{
    PrepareRuntime(runtimeDir);
}

void tst_DriveOptions::badInputStopsBeforeAnything_data()
{
    // QFETCH looks these columns up by name and type, so a change here needs the same change in
    // the test function.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("standardError");
    // The script's path is known only at run time, so rows write %FILE for it and %DIR for the
    // runtime directory; the test function puts in the real paths.
    const QStringList scriptArgs = {QStringLiteral("--script"), QStringLiteral("%FILE")};
    const auto row = [](const char *name, const QStringList &arguments, const QByteArray &script, const char *error) {
        QTest::newRow(name) << arguments << script << QString::fromUtf8(error);
    };
    row("unknown word", scriptArgs, "type 2\nfrobnicate 3\n",
        "%FILE:2: unknown action 'frobnicate' (the actions are type, key, clear, item, delete, cancel, cash, wait, faults)");
    row("unknown item", scriptArgs, "item Cofee\n",
        "%FILE:1: no item 'Cofee' on the menu (the closest is 'Coffee'; tilvara --menu lists them all)");
    // Names must match the menu exactly: 'Hamberger' is how the menu spells it, and correcting it
    // here would break the row.
    row("the menu's own spelling", scriptArgs, "item Hamburger\n",
        "%FILE:1: no item 'Hamburger' on the menu (the closest is 'Hamberger'; tilvara --menu lists them all)");
    row("letters to type", scriptArgs, "type 2x\n", "%FILE:1: 'type' takes digits, as in 'type 25'");
    row("bad wait", scriptArgs, "wait 5 minutes\n",
        "%FILE:1: bad wait '5 minutes' (write e.g. 500ms, 2s or 1.5s, up to 1 hour)");
    // An hour is 3600 s, so 3601 is the first whole second past the limit.
    row("wait past an hour", scriptArgs, "wait 3601s\n",
        "%FILE:1: bad wait '3601s' (write e.g. 500ms, 2s or 1.5s, up to 1 hour)");
    // In UTF-8 the byte E9 opens a three-byte sequence, but a newline follows it. The script
    // column is a QByteArray so that this byte reaches the file unchanged.
    row("not UTF-8", scriptArgs, "item Caf\xe9\n", "%FILE:1: not UTF-8 text");
    row("faults neither on nor off", scriptArgs, "faults maybe\n", "%FILE:1: 'faults' takes on or off, as in 'faults off'");
    row("faults without a rate", {QStringLiteral("--faults"), QStringLiteral("drop")}, {},
        "tilvara: --faults: 'drop' has no rate (write KIND=RATE, e.g. split=0.1)");
    row("no such file", {QStringLiteral("--script"), QStringLiteral("%DIR/none.till")}, {},
        "tilvara: --script: cannot read '%DIR/none.till': No such file or directory");
    // The script itself is valid here, which leaves the option as the only thing to refuse.
    row("speed not a number", scriptArgs + QStringList{QStringLiteral("--speed"), QStringLiteral("fast")}, "cash\n",
        "tilvara: --speed: 'fast' is not a factor from 0 to 1000");
    row("speed without a drive", {QStringLiteral("--speed"), QStringLiteral("2")}, {},
        "tilvara: --speed: needs --script, --autopilot, --control or --replay-log");
    row("exit without an end", {QStringLiteral("--autopilot"), QStringLiteral("--exit")}, {},
        "tilvara: --exit: needs --script, or --autopilot with --sales");
    row("no sales", {QStringLiteral("--autopilot"), QStringLiteral("--sales"), QStringLiteral("0")}, {},
        "tilvara: --sales: '0' is not a number of sales from 1 to 1000000000");
    // This is 2^64, one more than the largest unsigned 64-bit value.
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

void tst_DriveOptions::badInputStopsBeforeAnything()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, script);
    QFETCH(QString, standardError);
    const QString file = WriteFile(runtimeDir, QStringLiteral("bad.till"), script);
    QVERIFY(!file.isEmpty());
    // QFETCH made local copies, so replacing in place leaves the table's row as it was.
    for (QString &argument : arguments)
        argument.replace(QLatin1String("%FILE"), file).replace(QLatin1String("%DIR"), runtimeDir.path());
    standardError.replace(QLatin1String("%FILE"), file).replace(QLatin1String("%DIR"), runtimeDir.path());

    TillProcess till(runtimeDir.path());
    QVERIFY(till.Run(arguments, 20000));
    // An exit code means something only after a normal exit, so this check comes first.
    QCOMPARE(till.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(till.process.exitCode(), 2);
    // The message and one newline must be the entire error output; even the OffscreenNotice
    // expected in the other test would fail this.
    QCOMPARE(QString::fromUtf8(till.ReadStandardError()), standardError + QLatin1Char('\n'));
    QCOMPARE(till.ReadStandardOutput(), QByteArray());
    // Stopped before the first action, and before the stream port opened.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, Port);
    QVERIFY(!probe.waitForConnected(100));
}

// With the stream's port taken no client can ever come: the till says so and
// ends, instead of waiting for ever without a word.
void tst_DriveOptions::waitForClientsThatCannotConnectIsRefused()
{
    // Holds the port until the function returns, and so for the whole run of the till.
    QTcpServer taker;
    QVERIFY(taker.listen(QHostAddress::Any, Port));
    // A valid script, so that the refusal can come only from the wait for clients.
    const QString file = WriteFile(runtimeDir, QStringLiteral("sale.till"), "item Tea\ncash\n");
    QVERIFY(!file.isEmpty());
    TillProcess till(runtimeDir.path());
    QVERIFY(till.Run({QStringLiteral("--wait-clients"), QStringLiteral("1"), QStringLiteral("--script"), file,
                      QStringLiteral("--exit")},
                     20000));
    QCOMPARE(till.process.exitStatus(), QProcess::NormalExit);
    // Distinct from the 2 that bad input gives: the command line was acceptable, but the port was
    // not available.
    QCOMPARE(till.process.exitCode(), 1);
    // The order counts: the notice, then the failed listen, then the refusal it leads to. The 8081
    // is written out, so it has to agree with Port.
    QCOMPARE(till.ReadStandardError(),
             OffscreenNotice
                 + "tilvara: cannot listen on TCP port 8081: The bound address is already in use\n"
                   "tilvara: --wait-clients: no client can connect, as the stream's port is not listened on\n");
}

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included below.
QTEST_MAIN(tst_DriveOptions)
#include "tst_driveoptions.moc"
