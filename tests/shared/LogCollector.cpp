/*
 * Runs syslog-ng or rsyslogd as a child process on a port picked once, at construction. A start
 * finds the unpacked program and its modules, writes a configuration of a short preamble plus the
 * caller's statements, launches the program in the foreground and tries to connect until it
 * answers. The statements, the port and the temporary folder outlive a stop, so a later start
 * takes up the same configuration and the same message file. Failures leave their reason in the
 * error text.
 */
#include "tests/shared/LogCollector.h"

#include "tests/shared/FreePort.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QtTest>

namespace {

// As scripts/common.sh's unpacked_folder says it.
QString UnpackedPackage(const QString &strPackage)
{
    QString strFolder = qEnvironmentVariable("TILVARA_UNPACKED");
    if (strFolder.isEmpty())
        strFolder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/tilvara/unpacked");
    return strFolder + QLatin1Char('/') + strPackage;
}

// The one folder below parent that holds name (syslog-ng's modules are in
// one named by its version, rsyslog's in one named by the architecture).
QString FolderWith(const QString &strParent, const QString &strName)
{
    // The first match in the listing is taken; an empty result means that no subfolder holds the
    // name.
    for (const QString &strEntry : QDir(strParent).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (QFileInfo::exists(strParent + QLatin1Char('/') + strEntry + QLatin1Char('/') + strName))
            return strParent + QLatin1Char('/') + strEntry;
    return {};
}

} // namespace

LogCollector::LogCollector(Program which)
    : program(which)
    , port(ReclaimablePort())
{
    // One channel for both outputs lets the failure message below quote whatever the program
    // printed.
    process.setProcessChannelMode(QProcess::MergedChannels);
}

LogCollector::~LogCollector()
{
    Stop();
}

bool LogCollector::Start(const QByteArray &given)
{
    // Kept so that a restart without arguments can write the same configuration again.
    statements = given;
    return Start();
}

bool LogCollector::Start()
{
    const bool syslogNg = program == Program::SyslogNg;
    const QString strPackage = syslogNg ? QStringLiteral("syslog-ng-core") : QStringLiteral("rsyslog");
    const QString strRoot = UnpackedPackage(strPackage);
    const QString strProgram = strRoot + (syslogNg ? QStringLiteral("/usr/sbin/syslog-ng") : QStringLiteral("/usr/sbin/rsyslogd"));
    if (!QFileInfo(strProgram).isExecutable()) {
        error = QStringLiteral("no %1 unpacked in %2 (./test.sh unpacks it, or: . scripts/common.sh && fetch_unpacked %3)")
                    .arg(QFileInfo(strProgram).fileName(), strRoot, strPackage);
        return false;
    }
    QByteArray config;
    QStringList arguments;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (syslogNg) {
        // Its modules' folder is named by the version its configuration declares.
        const QString strModules = FolderWith(strRoot + QStringLiteral("/usr/lib/syslog-ng"), QStringLiteral("libafsocket.so"));
        // A modules folder ending in /4.3, for example, gives "@version: 4.3", so the declared
        // version fits the modules that are loaded.
        config = "@version: " + QFileInfo(strModules).fileName().toUtf8() + "\n";
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), strRoot + QStringLiteral("/usr/lib/syslog-ng"));
        // -F keeps syslog-ng in the foreground; if it went to the background, QProcess would lose
        // sight of the real daemon and could not stop it. The state, pid and control files go to
        // the private folder, away from those of a system daemon.
        arguments = QStringList{QStringLiteral("-F"),
                     QStringLiteral("--no-caps"),
                     QStringLiteral("--module-path=") + strModules,
                     QStringLiteral("-R"),
                     folder.filePath(QStringLiteral("persist")),
                     QStringLiteral("-p"),
                     folder.filePath(QStringLiteral("pid")),
                     QStringLiteral("-c"),
                     folder.filePath(QStringLiteral("ctl"))};
    } else {
        const QString strModules = FolderWith(strRoot + QStringLiteral("/usr/lib"), QStringLiteral("rsyslog/imtcp.so"));
        config = "global(workDirectory=\"" + folder.path().toUtf8() + "\")\n";
        // -n does for rsyslogd what -F does above. The folder found is the one above rsyslog, so
        // that name is added again for the module path.
        arguments = QStringList{QStringLiteral("-n"), QStringLiteral("-M"), strModules + QStringLiteral("/rsyslog"), QStringLiteral("-i"),
                     folder.filePath(QStringLiteral("pid"))};
    }
    QFile file(folder.filePath(QStringLiteral("collector.conf")));
    if (!file.open(QIODevice::WriteOnly) || file.write(config + statements) < 0) {
        error = file.fileName() + QStringLiteral(": ") + file.errorString();
        return false;
    }
    // Closing flushes the text to disk before the program is started to read it.
    file.close();
    arguments << QStringLiteral("-f") << file.fileName();
    process.setProcessEnvironment(environment);
    process.start(strProgram, arguments);
    // Listening once a connection is taken; an empty one is no message.
    QDeadlineTimer deadline(10000);
    // A program that exits early, say over a bad configuration, ends the wait at once instead of
    // using up the ten seconds.
    while (!deadline.hasExpired() && process.state() != QProcess::NotRunning) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(200))
            return true;
        // A refused connection comes back immediately, so this pause keeps the loop from spinning.
        QTest::qWait(50);
    }
    // The output is read before Stop() is called, while it still belongs to this failed run.
    error = QStringLiteral("%1 did not listen on port %2 with this configuration:\n%3\nIt said: %4")
                .arg(strProgram)
                .arg(port)
                .arg(QString::fromUtf8(config + statements), QString::fromUtf8(process.readAll()));
    Stop();
    return false;
}

void LogCollector::Stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // A program that ignores the polite request for ten seconds is killed; the second wait then
    // lets QProcess collect it.
    if (!process.waitForFinished(10000))
        process.kill();
    process.waitForFinished(5000);
}

QByteArray LogCollector::Received() const
{
    QFile file(Messages());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
