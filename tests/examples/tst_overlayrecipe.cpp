#include "tests/shared/FreePort.h"
#include "tests/shared/LogRecords.h"
#include "tests/shared/ReadmeBlock.h"
#include "tests/shared/StreamTexts.h"
#include "tests/shared/TillProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

const QString SourceDir = QStringLiteral(SOURCE_DIR);

// The overlay's file for the worked example and for the cancelled sale, as
// the README shows the first: amounts flush right at column 32.
const QByteArray WorkedExampleShown = "Tavro Transaction Start\n"
                                      "Coffee x 2                   $10\n"
                                      "Sandwich x 1                  $8\n"
                                      "Apple Pie x 1                $90\n"
                                      "(Delete) Sandwich x 1         $8\n"
                                      "\n"
                                      "Total:                      $100\n"
                                      "Paid:                      $1000\n"
                                      "Balance:                    $900\n"
                                      "\n"
                                      "Transaction Finish\n";
const QByteArray CancelledSaleShown = "Tavro Transaction Start\n"
                                      "Tea x 3                      $15\n"
                                      "=== CANCEL ===\n";

QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
}

// A program of the recipe as a child process: the receiver of examples/ or
// a shell block of the README, in a folder of its own. Its output is kept
// and shown when the test fails.
class Child
{
public:
    explicit Child(const QString &folder) { process.setWorkingDirectory(folder); }
    ~Child()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished(5000);
        }
        if (QTest::currentTestFailed())
            qInfo("%s said:\n%s", qPrintable(process.arguments().join(' ')), Output().constData());
    }
    void Receiver(const QStringList &arguments)
    {
        process.start(QStringLiteral("python3"), QStringList{SourceDir + QStringLiteral("/examples/overlay-text.py")} + arguments);
    }
    // As pasted into a shell; exec, so that the signal that ends it reaches
    // the block's program.
    void Block(const QString &block)
    {
        process.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("exec ") + block});
    }
    QByteArray Output()
    {
        output += process.readAllStandardOutput() + process.readAllStandardError();
        return output;
    }

    QProcess process;

private:
    QByteArray output;
};

// How often a folder's file of one name has been opened, whichever file has
// the name at the time: drawtext with reload=1 opens its text file for each
// frame it draws, so two opens after a change mean a frame drawn from it has
// been handed on.
class Opens : public QObject
{
public:
    Opens(const QString &folder, const QString &name)
        : name(name.toUtf8()), descriptor(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (descriptor < 0 || inotify_add_watch(descriptor, QFile::encodeName(folder).constData(), IN_OPEN) < 0)
            return;
        notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &Opens::Read);
    }
    ~Opens() override
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    bool Watching() const { return notifier != nullptr; }
    // Read first: an open that the test itself just made may not have
    // reached the notifier yet.
    int Count()
    {
        Read();
        return count;
    }

private:
    void Read()
    {
        alignas(inotify_event) char buffer[4096];
        ssize_t got;
        while ((got = ::read(descriptor, buffer, sizeof buffer)) > 0) {
            for (char *at = buffer; at < buffer + got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                if (event->len > 0 && name == event->name)
                    ++count;
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

    const QByteArray name;
    const int descriptor;
    QSocketNotifier *notifier = nullptr;
    int count = 0;
};

// The digest of each frame of a video, as ffmpeg decodes it.
QStringList FrameDigests(const QString &video)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), video,
                                            QStringLiteral("-f"), QStringLiteral("framemd5"), QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0)
        return {};
    QStringList digests;
    for (const QByteArray &line : ffmpeg.readAllStandardOutput().split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            digests << QString::fromLatin1(line.split(',').last().trimmed());
    return digests;
}

// Until it has drawn a frame from what the folder's sale.txt holds now: the
// two opens that the comment of Opens speaks of.
bool DrawsCurrentText(Opens &opens, int msecs = 20000)
{
    const int seen = opens.Count();
    QDeadlineTimer deadline(msecs);
    while (opens.Count() < seen + 2 && !deadline.hasExpired())
        QTest::qWait(10);
    return opens.Count() >= seen + 2;
}

bool Quit(Child &ffmpeg)
{
    ffmpeg.process.write("q");
    return ffmpeg.process.waitForFinished(20000) && ffmpeg.process.exitStatus() == QProcess::NormalExit
           && ffmpeg.process.exitCode() == 0;
}

// The first frame of the README's ffmpeg command drawn from a file that
// holds text, in a folder of its own.
QString Reference(const QString &block, const QString &folder, const QByteArray &text)
{
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/sale.txt"));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return QStringLiteral("(cannot write %1)").arg(file.fileName());
    file.close();
    Opens opens(folder, QStringLiteral("sale.txt"));
    Child ffmpeg(folder);
    ffmpeg.Block(block);
    if (!DrawsCurrentText(opens) || !Quit(ffmpeg))
        return QStringLiteral("(ffmpeg drew no frame: %1)").arg(QString::fromUtf8(ffmpeg.Output()));
    return FrameDigests(folder + QStringLiteral("/overlay.mkv")).value(0, QStringLiteral("(no frame)"));
}

// The actions through the till's control channel, each answered ok: by
// then what they put on the stream has left.
bool Send(TillProcess &till, const QStringList &actions)
{
    QStringList arguments;
    for (const QString &action : actions)
        arguments << QStringLiteral("--send") << action;
    TillProcess client(till.RuntimeDir());
    return client.Run(arguments, 20000) && client.process.exitCode() == 0;
}

// Each piece goes to the receiver once the file shows what the pieces
// before it should give.
struct Step
{
    QByteArray sent;
    QByteArray shown;
};

} // namespace

Q_DECLARE_METATYPE(QVector<Step>)

class tst_OverlayRecipe : public QObject
{
    Q_OBJECT
private slots:
    void layout_data();
    void layout();
    void takesUpTheSaleOnReconnect();
    void listensForTillThatConnects();
    void recipe();
};

void tst_OverlayRecipe::layout_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QVector<Step>>("steps");
    const QByteArray start = StartLine;

    QTest::newRow("worked example, lines cut across reads")
        << QStringList() << QVector<Step>{
        {start + "Cof", start},
        {"fee x 2\t\t\t\t$10\n" + Line("Sandwich", 1, 8) + Line("Apple Pie", 1, 90) + "(Delete) " + Line("Sandwich", 1, 8)
             + "\nTot",
         WorkedExampleShown.left(WorkedExampleShown.indexOf("\nTotal") + 1)},
        {"al:\t\t$100\nPaid:\t\t$1000\nBalance:\t\t$900\n\nTransaction Finish\n", WorkedExampleShown}};
    QTest::newRow("CR LF, a CR and its LF in two reads")
        << QStringList() << QVector<Step>{{"Tavro Transaction Start\r\nTea x 3\t\t\t\t$15\r", start},
                                          {"\n=== CANCEL ===\r\n", CancelledSaleShown}};
    QTest::newRow("the next sale replaces one that ended")
        << QStringList() << QVector<Step>{{start + Line("Tea", 3, 15) + CancelLine, CancelledSaleShown},
                                          {start + Line("Coffee", 1, 5), start + "Coffee x 1                    $5\n"}};
    QTest::newRow("joined in mid-sale, its start line missed")
        << QStringList() << QVector<Step>{{Line("Coffee", 1, 5) + Totals(5, 5, 0),
                                           "Coffee x 1                    $5\n\n"
                                           "Total:                        $5\n"
                                           "Paid:                         $5\n"
                                           "Balance:                      $0\n\n"
                                           "Transaction Finish\n"},
                                          {start, start}};
    // Columns are characters, not bytes: é is two bytes and one column.
    QTest::newRow("a character cut across reads")
        << QStringList() << QVector<Step>{{start + "Caf\xc3", start},
                                          {"\xa9 au lait x 1\t\t\t\t$4\n", start + "Caf\xc3\xa9 au lait x 1              $4\n"}};
    QTest::newRow("a label wider than the column keeps two spaces")
        << QStringList() << QVector<Step>{{start + Line("Chocolate Brownie", 1000000000000ULL, 6000000000000ULL),
                                           start + "Chocolate Brownie x 1000000000000  $6000000000000\n"}};
    QTest::newRow("--width 20")
        << QStringList{QStringLiteral("--width"), QStringLiteral("20")}
        << QVector<Step>{{start + Line("Tea", 3, 15) + Totals(15, 20, 5),
                          start + "Tea x 3          $15\n\nTotal:           $15\nPaid:            $20\nBalance:          $5\n\n"
                                  "Transaction Finish\n"}};
}

// The receiver on a loopback server of the test, which sends it the stream
// in pieces.
void tst_OverlayRecipe::layout()
{
    QFETCH(QStringList, arguments);
    QFETCH(QVector<Step>, steps);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("sale.txt"));
    Child receiver(folder.path());
    receiver.Receiver(arguments + QStringList{QStringLiteral("--till"), QStringLiteral("127.0.0.1:%1").arg(server.serverPort()), file});
    QVERIFY2(server.waitForNewConnection(10000), "the receiver did not connect within 10 s");
    std::unique_ptr<QTcpSocket> connection(server.nextPendingConnection());
    // There from the start, and empty: drawtext will not start without it.
    QCOMPARE(ReadFile(file), QByteArray());
    for (const Step &step : steps) {
        connection->write(step.sent);
        QTRY_COMPARE_WITH_TIMEOUT(ReadFile(file), step.shown, 10000);
    }
}

// A receiver started before the till tries again, says once that it
// cannot connect, and after a drop takes up the sale where the stream goes
// on; the line the drop cut off is lost, not joined to the next.
void tst_OverlayRecipe::takesUpTheSaleOnReconnect()
{
    const quint16 port = ReclaimablePort();
    QVERIFY(port != 0);
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("sale.txt"));
    Child receiver(folder.path());
    receiver.Receiver({QStringLiteral("--till"), QStringLiteral("127.0.0.1:%1").arg(port), file});
    QTRY_VERIFY_WITH_TIMEOUT(receiver.Output().contains("cannot connect to 127.0.0.1:"), 10000);
    QTcpServer server;
    QVERIFY2(server.listen(QHostAddress::LocalHost, port), qPrintable(server.errorString()));
    QVERIFY2(server.waitForNewConnection(10000), "the receiver did not connect within 10 s of the port listening");
    std::unique_ptr<QTcpSocket> first(server.nextPendingConnection());
    first->write(StartLine + Line("Tea", 3, 15) + "Coff");
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(file), StartLine + "Tea x 3                      $15\n", 10000);
    first->close();

    QVERIFY2(server.waitForNewConnection(10000), "the receiver did not connect again within 10 s");
    std::unique_ptr<QTcpSocket> second(server.nextPendingConnection());
    second->write(Line("Coffee", 1, 5) + CancelLine);
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(file), StartLine + "Tea x 3                      $15\n"
                                                          "Coffee x 1                    $5\n"
                                                          "=== CANCEL ===\n",
                              10000);
    QCOMPARE(receiver.Output().count("cannot connect"), 1);
    QCOMPARE(receiver.Output().count("overlay-text: connected to 127.0.0.1:"), 2);
}

// With --listen, the receiver of a real till started with --connect and
// CR LF line ends: a sale rung up before the receiver listens is held by
// the till and shown whole once it does, and the next sale replaces it.
void tst_OverlayRecipe::listensForTillThatConnects()
{
    const quint16 port = ReclaimablePort();
    QVERIFY(port != 0);
    TillProcess till({}, TillProcess::Display::Offscreen);
    till.Start({QStringLiteral("--no-listen"), QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(port),
                QStringLiteral("--line-end"), QStringLiteral("crlf"), QStringLiteral("--control")});
    QByteArray tillSaid;
    QTRY_VERIFY_WITH_TIMEOUT((tillSaid += till.ReadStandardError()).contains("control channel on"), 10000);
    QVERIFY(Send(till, {QStringLiteral("type 2"), QStringLiteral("item Coffee"), QStringLiteral("item Sandwich"),
                        QStringLiteral("item Apple Pie"), QStringLiteral("delete 2"), QStringLiteral("cash 1000")}));

    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("sale.txt"));
    Child receiver(folder.path());
    receiver.Receiver({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port), file});
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(file), WorkedExampleShown, 10000);
    QVERIFY(Send(till, {QStringLiteral("type 3"), QStringLiteral("item Tea"), QStringLiteral("cancel")}));
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(file), CancelledSaleShown, 10000);
    QVERIFY2(till.Stop(), "the till did not end on SIGTERM");
    QTRY_VERIFY_WITH_TIMEOUT(receiver.Output().contains("the till closed its connection"), 10000);
}

// The README's recipe as it stands: the receiver's block on a real till,
// and ffmpeg's block drawing the file live while a second sale is rung up.
// The file shows each sale whole; the video's first frame is the first
// sale's and its last the second's, pixel for pixel as ffmpeg draws the
// expected text from a file of its own.
void tst_OverlayRecipe::recipe()
{
    QString error;
    const QString receiverBlock = QString::fromUtf8(ReadmeBlock(QStringLiteral("overlay-receiver"), error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString ffmpegBlock = QString::fromUtf8(ReadmeBlock(QStringLiteral("overlay-ffmpeg"), error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The README shows the file of the worked example as it is.
    QCOMPARE(ReadmeBlock(QStringLiteral("overlay-file"), error), WorkedExampleShown);
    const QString tillAddress = QStringLiteral("127.0.0.1:8081");
    QVERIFY2(receiverBlock.contains(tillAddress), qPrintable(receiverBlock));

    QTemporaryDir work;
    const QString live = work.filePath(QStringLiteral("live"));
    QVERIFY(QDir().mkpath(live));
    // The block runs from the root of the repository: examples/ is there.
    QVERIFY(QFile::link(SourceDir + QStringLiteral("/examples"), live + QStringLiteral("/examples")));
    const QString log = work.filePath(QStringLiteral("till.jsonl"));
    TillProcess till({}, TillProcess::Display::Offscreen);
    till.Start(till.FreePortArguments() + QStringList{QStringLiteral("--control"), QStringLiteral("--log"), log});
    QByteArray tillSaid;
    QTRY_VERIFY_WITH_TIMEOUT((tillSaid += till.ReadStandardError()).contains("control channel on"), 10000);
    QVERIFY2(!tillSaid.contains("cannot listen"), tillSaid.constData());

    Child receiver(live);
    receiver.Block(QString(receiverBlock).replace(tillAddress, QStringLiteral("127.0.0.1:%1").arg(till.Port())));
    QTRY_VERIFY_WITH_TIMEOUT(receiver.Output().contains("connected to"), 10000);
    QVERIFY(Send(till, {QStringLiteral("type 2"), QStringLiteral("item Coffee"), QStringLiteral("item Sandwich"),
                  QStringLiteral("item Apple Pie"), QStringLiteral("delete 2"), QStringLiteral("cash 1000")}));
    const QString file = live + QStringLiteral("/sale.txt");
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(file), WorkedExampleShown, 10000);

    Opens opens(live, QStringLiteral("sale.txt"));
    QVERIFY(opens.Watching());
    Child ffmpeg(live);
    ffmpeg.Block(ffmpegBlock);
    QVERIFY2(DrawsCurrentText(opens), "ffmpeg did not draw a frame within 20 s");
    QVERIFY(Send(till, {QStringLiteral("type 3"), QStringLiteral("item Tea"), QStringLiteral("cancel")}));
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(file), CancelledSaleShown, 10000);
    QVERIFY2(DrawsCurrentText(opens), "ffmpeg drew no frame from the second sale within 20 s");
    QVERIFY2(Quit(ffmpeg), "ffmpeg did not end with status 0 on q");
    // -loglevel warning: a font it could not load, or text it could not
    // draw, would be said here.
    QCOMPARE(ffmpeg.Output(), QByteArray());

    // What the file showed is what the till sent.
    QList<QByteArray> worked = WorkedExampleWrites();
    QCOMPARE(LoggedStream(log), worked.join() + StartLine + Line("Tea", 3, 15) + CancelLine);

    const QStringList frames = FrameDigests(live + QStringLiteral("/overlay.mkv"));
    QVERIFY2(frames.size() >= 2, qPrintable(frames.join(' ')));
    const QString first = Reference(ffmpegBlock, work.filePath(QStringLiteral("first")), WorkedExampleShown);
    const QString second = Reference(ffmpegBlock, work.filePath(QStringLiteral("second")), CancelledSaleShown);
    QVERIFY2(first != second, "the two sales' frames are the same: no text is drawn");
    QCOMPARE(frames.first(), first);
    QCOMPARE(frames.last(), second);
}

QTEST_GUILESS_MAIN(tst_OverlayRecipe)
#include "tst_overlayrecipe.moc"
