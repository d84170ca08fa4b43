// The real till on a menu of the integrator's own (--menu-file): a script,
// the autopilot and a store sell only its items at its prices, and a
// recording made on it replays there and is refused on another menu.

#include "tests/shared/FreePort.h"
#include "tests/shared/StreamClient.h"
#include "tests/shared/TillProcess.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

class tst_OwnMenu : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sellsOnlyItsItems_data();
    void sellsOnlyItsItems();
    void recordingNamesItsMenu();

private:
    QString Write(const char *name, const QByteArray &content);

    QTemporaryDir folder;
    QString menuPath;
};

namespace {

constexpr int ProcessMs = 30000;

// The menu file's items and prices: none of them is on the built-in menu.
const QMap<QString, qulonglong> Prices = {{QStringLiteral("Soup of the Day"), 7}, {QStringLiteral("Stew"), 11},
                                          {QStringLiteral("Café au lait"), 4}, {QStringLiteral("Salad"), 12},
                                          {QStringLiteral("Lemonade"), 3}};

// A client, retried until the till listens, or has ended, or the time is up.
std::unique_ptr<StreamClient> Connected(quint16 port, QProcess &till)
{
    till.waitForStarted(ProcessMs);
    auto client = std::make_unique<StreamClient>(port);
    QElapsedTimer waited;
    waited.start();
    while (!client->socket.waitForConnected(200) && waited.elapsed() < ProcessMs && till.state() == QProcess::Running)
        client = std::make_unique<StreamClient>(port);
    return client;
}

// The reason the stream is not made of the menu file's items at its prices,
// or an empty text; sales counts the sales ended, paid or cancelled.
QString OffMenu(const QByteArray &stream, int &sales)
{
    static const QRegularExpression itemLine(QStringLiteral("^(?:\\(Delete\\) )?(.+) x ([0-9]+)\t\t\t\t\\$([0-9]+)$"));
    sales = 0;
    int items = 0;
    for (const QString &line : QString::fromUtf8(stream).split(QLatin1Char('\n'))) {
        sales += line == QLatin1String("Transaction Finish") || line == QLatin1String("=== CANCEL ===") ? 1 : 0;
        const QRegularExpressionMatch match = itemLine.match(line);
        if (!match.hasMatch())
            continue;
        ++items;
        const QString name = match.captured(1);
        if (!Prices.contains(name))
            return QStringLiteral("'%1' is not on the menu file").arg(line);
        if (match.captured(2).toULongLong() * Prices[name] != match.captured(3).toULongLong())
            return QStringLiteral("'%1' is not at the menu file's price %2").arg(line).arg(Prices[name]);
    }
    return items > 0 ? QString() : QStringLiteral("no item line in: ") + QString::fromUtf8(stream);
}

} // namespace

void tst_OwnMenu::initTestCase()
{
    QVERIFY(folder.isValid());
    menuPath = Write("own.menu", "Hot\n  Soup of the Day = 7\n  Stew = 11\n  Café au lait = 4\n"
                                 "Cold\n  Salad = 12\n  Lemonade = 3\n");
}

QString tst_OwnMenu::Write(const char *name, const QByteArray &content)
{
    const QString path = folder.filePath(QLatin1String(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return {};
    return path;
}

void tst_OwnMenu::sellsOnlyItsItems_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("sales");

    const QString script = Write("sale.till", "item stew\ntype 2\nitem café AU LAIT\ndelete 1\nitem Lemonade\ncash 100\n");
    QTest::newRow("script") << QStringList{"--script", script} << 1;
    const QStringList autopilot = {"--autopilot", "--seed", "5", "--sales", "8"};
    QTest::newRow("autopilot") << autopilot << 8;
    // A store of one lane: the lane listens on --port, as the till alone.
    QTest::newRow("store") << QStringList{"--lanes", "1"} + autopilot << 8;
}

void tst_OwnMenu::sellsOnlyItsItems()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, sales);

    TillProcess till({}, TillProcess::Display::Offscreen);
    till.Start(till.FreePortArguments() + arguments
               + QStringList{"--menu-file", menuPath, "--speed", "0", "--wait-clients", "1", "--exit"});
    const auto client = Connected(till.Port(), till.process);
    QVERIFY2(client->socket.state() == QAbstractSocket::ConnectedState, "the till took no client");
    QVERIFY2(till.Ended(ProcessMs), "the till did not end once its sales were done");
    QCOMPARE(till.process.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(client->socket.state(), QAbstractSocket::UnconnectedState, ProcessMs);
    int finished = 0;
    const QString fault = OffMenu(client->received, finished);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(finished, sales);
}

// A recording made on the menu file names it: its replay there gives the
// same stream, and a till on the built-in menu or another file refuses it
// before it starts.
void tst_OwnMenu::recordingNamesItsMenu()
{
    const QString recording = folder.filePath(QStringLiteral("made.till"));
    const QString script = Write("made-from.till", "item Salad\ncash\n");
    QByteArray streams[2];
    for (QByteArray &stream : streams) {
        TillProcess till({}, TillProcess::Display::Offscreen);
        const QStringList run = till.FreePortArguments()
            + QStringList{"--menu-file", menuPath, "--speed", "0", "--wait-clients", "1", "--exit", "--script"};
        till.Start(run + (&stream == &streams[0] ? QStringList{script, "--record", recording} : QStringList{recording}));
        const auto client = Connected(till.Port(), till.process);
        QVERIFY2(client->socket.state() == QAbstractSocket::ConnectedState, "the till took no client");
        QVERIFY2(till.Ended(ProcessMs), "the till did not end once its script was done");
        QCOMPARE(till.process.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(client->socket.state(), QAbstractSocket::UnconnectedState, ProcessMs);
        stream = client->received;
    }
    QVERIFY(streams[0].contains("Salad x 1\t\t\t\t$12\n"));
    QCOMPARE(streams[1], streams[0]);

    QFile made(recording);
    QVERIFY(made.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = made.readAll().split('\n');
    QVERIFY2(lines.size() > 2 && lines[1].startsWith("# made with the menu "), lines.join('|').constData());
    const QByteArray id = lines[1].mid(21, 12);
    QCOMPARE(lines[1], "# made with the menu " + id + " (own.menu)");

    // The same items and prices in the other form are the same menu.
    const QString sameJson = Write("same.json", "{\"categories\": [{\"name\": \"Hot\", \"items\": [{\"name\": \"Soup of the "
                                                "Day\", \"price\": 7}, {\"name\": \"Stew\", \"price\": 11}, {\"name\": "
                                                "\"Caf\\u00e9 au lait\", \"price\": 4}]}, {\"name\": \"Cold\", \"items\": "
                                                "[{\"name\": \"Salad\", \"price\": 12}, {\"name\": \"Lemonade\", \"price\": 3}]}]}\n");
    const QString dearer = Write("dearer.menu", "Hot\n  Soup of the Day = 7\n  Stew = 11\n  Café au lait = 4\n"
                                                "Cold\n  Salad = 13\n  Lemonade = 3\n");
    struct Replay {
        QStringList menu;
        int ExitCode;
    };
    for (const Replay &replay : {Replay{{"--menu-file", sameJson}, 0}, Replay{{}, 2}, Replay{{"--menu-file", dearer}, 2}}) {
        TillProcess till({}, TillProcess::Display::Offscreen);
        QVERIFY(till.Run(till.FreePortArguments() + replay.menu + QStringList{"--speed", "0", "--exit", "--script", recording},
                         ProcessMs));
        const QByteArray said = till.ReadStandardError();
        QCOMPARE(till.process.exitCode(), replay.ExitCode);
        if (replay.ExitCode == 0)
            continue;
        QVERIFY2(said.contains(QFile::encodeName(recording) + ":2: made with the menu " + id
                               + ", and this till sells the menu "),
                 said.constData());
        QVERIFY2(!said.contains("Transaction"), said.constData());
    }
}

QTEST_MAIN(tst_OwnMenu)
#include "tst_ownmenu.moc"
