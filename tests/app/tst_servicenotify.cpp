// The real till under a service manager's readiness protocol: a Unix
// datagram socket of the test's own stands for the manager. READY=1 must come
// only once the ports that its STATUS names take connections, STOPPING=1 once
// SIGTERM begins the orderly end; a socket that takes nothing is said on
// stderr, and without NOTIFY_SOCKET the till is what it always was.

#include <QCoreApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/shared/FreePort.h"
#include "tests/shared/TillProcess.h"

namespace {

// The manager's end: every datagram as it arrives, and what could be
// reached at the moment READY=1 came.
class NotifyReceiver
{
public:
    explicit NotifyReceiver(const QString &strPath)
        : path(strPath)
    {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(strPath);
        qstrncpy(address.sun_path, encoded.constData(), sizeof address.sun_path);
        bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] { Read(); });
    }
    ~NotifyReceiver()
    {
        notifier.reset();
        if (fd >= 0)
            ::close(fd);
        // So that the next attempt can bind the same path.
        if (bound)
            ::unlink(QFile::encodeName(path).constData());
    }

    QString Status() const
    {
        for (const QByteArray &message : messages)
            for (const QByteArray &field : message.split('\n'))
                if (field.startsWith("STATUS="))
                    return QString::fromUtf8(field.mid(7));
        return {};
    }
    bool Has(const QByteArray &field) const
    {
        return std::any_of(messages.cbegin(), messages.cend(),
                           [&field](const QByteArray &message) { return message.split('\n').contains(field); });
    }
    QString Seen() const
    {
        QStringList seen;
        for (const QByteArray &message : messages)
            seen << QString::fromUtf8(message).replace(QLatin1Char('\n'), QLatin1String("\\n"));
        return seen.isEmpty() ? QStringLiteral("nothing") : seen.join(QStringLiteral(" | "));
    }

    QString path;
    bool bound = false;
    QList<QByteArray> messages;
    // Filled in the moment READY=1 arrives, before the till can do more.
    QStringList unreachableAtReady;
    std::function<QStringList(const QString &)> checkAtReady;

private:
    void Read()
    {
        char buffer[4096];
        ssize_t size;
        while ((size = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
            messages << QByteArray(buffer, int(size));
            if (messages.last().split('\n').contains("READY=1") && checkAtReady && !readySeen)
                unreachableAtReady = checkAtReady(Status());
            readySeen = readySeen || messages.last().split('\n').contains("READY=1");
        }
    }

    int fd = -1;
    bool readySeen = false;
    std::unique_ptr<QSocketNotifier> notifier;
};

// Every TCP port that the status names, and the control socket it names,
// tried once each: what did not take a connection.
QStringList Unreachable(const QString &strStatus)
{
    QStringList unreachable;
    const QRegularExpression ports(QStringLiteral("ports? (\\d+)(?: to (\\d+))?"));
    const QRegularExpressionMatch match = ports.match(strStatus);
    if (!match.hasMatch())
        return {QStringLiteral("no port in the status")};
    const int first = match.captured(1).toInt();
    const int last = match.captured(2).isEmpty() ? first : match.captured(2).toInt();
    for (int port = first; port <= last; ++port) {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, quint16(port));
        if (!client.waitForConnected(2000))
            unreachable << QStringLiteral("port %1: %2").arg(port).arg(client.errorString());
    }
    const int control = strStatus.indexOf(QLatin1String("control channel at "));
    if (control >= 0) {
        QLocalSocket client;
        const QString path = strStatus.mid(control + 19);
        client.connectToServer(path);
        if (!client.waitForConnected(2000))
            unreachable << QStringLiteral("%1: %2").arg(path, client.errorString());
    }
    return unreachable;
}

} // namespace

class tst_ServiceNotify : public QObject
{
    Q_OBJECT
private slots:
    void readyOnceServingStoppingOnTerm_data();
    void readyOnceServingStoppingOnTerm();
    void unreachableManagerIsSaid();
    void withoutManagerNothingChanges_data();
    void withoutManagerNothingChanges();
};

void tst_ServiceNotify::readyOnceServingStoppingOnTerm_data()
{
    // {port} is a port free just now; the status must name the ports served.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("status");
    QTest::newRow("window") << QStringList{"--port", "{port}"} << QStringLiteral("^stream on TCP port {port}$");
    QTest::newRow("control channel")
        << QStringList{"--port", "{port}", "--control"}
        << QStringLiteral("^stream on TCP port {port}; control channel at {runtime}/tilvara-control$");
    QTest::newRow("store") << QStringList{"--lanes", "2", "--autopilot", "--rate", "1", "--port", "{port}"}
                           << QStringLiteral("^a store of 2 lanes, on ports {port} to {next}, all listening$");
}

void tst_ServiceNotify::readyOnceServingStoppingOnTerm()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, status);
    QTemporaryDir runtime; // mode 0700: a usable XDG_RUNTIME_DIR
    QVERIFY(runtime.isValid());

    // A port free when looked at may be taken before the till listens on
    // it; the till then says so in its status, and another is tried. A
    // store's lanes take two in a row.
    for (int attempt = 1;; ++attempt) {
        const quint16 port = FreePorts(2);
        QVERIFY2(port != 0, "no two free ports in a row below the kernel's ephemeral range");
        QStringList given = arguments;
        given.replaceInStrings(QStringLiteral("{port}"), QString::number(port));
        NotifyReceiver manager(runtime.path() + QStringLiteral("/notify"));
        QVERIFY(manager.bound);
        manager.checkAtReady = Unreachable;

        TillProcess till(runtime.path(), TillProcess::Display::Inherited);
        till.SetEnvironment(QStringLiteral("NOTIFY_SOCKET"), manager.path);
        till.Start(given);
        QVERIFY(till.process.waitForStarted());
        QTRY_VERIFY2_WITH_TIMEOUT(manager.Has("READY=1") || till.process.state() != QProcess::Running,
                                  qPrintable(QStringLiteral("no READY=1 from the till; got %1").arg(manager.Seen())),
                                  20000);
        QVERIFY2(manager.Has("READY=1"),
                 qPrintable(QStringLiteral("the till ended (%1) with %2; stderr: %3")
                                .arg(till.process.exitCode())
                                .arg(manager.Seen(), QString::fromLocal8Bit(till.ReadStandardError()))));
        if (manager.Status().contains(QLatin1String("not listen")) && attempt < 5) {
            till.process.kill();
            till.process.waitForFinished();
            continue;
        }
        QString expected = status;
        expected.replace(QStringLiteral("{port}"), QString::number(port))
            .replace(QStringLiteral("{next}"), QString::number(port + 1))
            .replace(QStringLiteral("{runtime}"), QRegularExpression::escape(runtime.path()));
        QVERIFY2(QRegularExpression(expected).match(manager.Status()).hasMatch(),
                 qPrintable(QStringLiteral("status '%1', wanted /%2/").arg(manager.Status(), expected)));
        QVERIFY2(manager.unreachableAtReady.isEmpty(),
                 qPrintable(QStringLiteral("READY=1 came before these took connections: %1")
                                .arg(manager.unreachableAtReady.join(QStringLiteral("; ")))));
        QVERIFY(!manager.Has("STOPPING=1"));
        QCOMPARE(manager.messages.size(), 1);

        till.process.terminate();
        QTRY_VERIFY2_WITH_TIMEOUT(manager.Has("STOPPING=1"),
                                  qPrintable(QStringLiteral("no STOPPING=1 after SIGTERM; got %1").arg(manager.Seen())),
                                  10000);
        // It may have ended already, while the word was waited for.
        QVERIFY(till.process.state() == QProcess::NotRunning || till.process.waitForFinished(10000));
        QCOMPARE(till.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(till.process.exitCode(), 0);
        const QByteArray errors = till.ReadStandardError();
        QVERIFY2(!errors.contains("service manager"), errors.constData());
        return;
    }
}

void tst_ServiceNotify::unreachableManagerIsSaid()
{
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    TillProcess till({}, TillProcess::Display::Inherited);
    till.SetEnvironment(QStringLiteral("NOTIFY_SOCKET"), runtime.path() + QStringLiteral("/nobody"));
    till.Start({QStringLiteral("--port"), QString::number(FreePort())});
    QVERIFY(till.process.waitForStarted());
    QByteArray errors;
    QTRY_VERIFY2_WITH_TIMEOUT((errors += till.ReadStandardError()).contains("\n"),
                              "the till said nothing of a NOTIFY_SOCKET that takes nothing", 20000);
    QVERIFY2(errors.startsWith("tilvara: cannot tell the service manager (NOTIFY_SOCKET) that the till is ready: "),
             errors.constData());
    // It still serves: the manager is the one who lost the word.
    QCOMPARE(till.process.state(), QProcess::Running);
    till.process.terminate();
    QVERIFY(till.process.waitForFinished(10000));
    QCOMPARE(till.process.exitCode(), 0);
}

void tst_ServiceNotify::withoutManagerNothingChanges_data()
{
    QTest::addColumn<bool>("emptyVariable");
    QTest::newRow("NOTIFY_SOCKET unset") << false;
    // As sd_notify takes it: no manager.
    QTest::newRow("NOTIFY_SOCKET empty") << true;
}

void tst_ServiceNotify::withoutManagerNothingChanges()
{
    QFETCH(bool, emptyVariable);
    // Its control channel, in a folder of the test's own, says when it runs.
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    TillProcess till(runtime.path(), TillProcess::Display::Inherited);
    till.SetEnvironment(QStringLiteral("NOTIFY_SOCKET"), emptyVariable ? QStringLiteral("") : QString());
    till.Start({QStringLiteral("--port"), QString::number(FreePort()), QStringLiteral("--control")});
    QVERIFY(till.process.waitForStarted());
    const QString control = runtime.path() + QStringLiteral("/tilvara-control");
    QLocalSocket client;
    const auto connects = [&client, &control] {
        client.abort();
        client.connectToServer(control);
        return client.waitForConnected(200);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(connects(), qPrintable(QStringLiteral("no till took connections on %1").arg(control)),
                              20000);
    till.process.terminate();
    QVERIFY(till.process.waitForFinished(10000));
    QCOMPARE(till.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(till.process.exitCode(), 0);
    // Only the control channel's own line.
    QCOMPARE(till.ReadStandardError(),
             QStringLiteral("tilvara: control channel on %1 (tilvara --send ACTION, or any client of a Unix socket)\n")
                 .arg(control)
                 .toLocal8Bit());
}

QTEST_GUILESS_MAIN(tst_ServiceNotify)
#include "tst_servicenotify.moc"
