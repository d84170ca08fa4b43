#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real log collector of the test's own, run from its Debian package as
// scripts/common.sh's fetch_unpacked leaves it (never the machine's own log
// daemon, which it would have to replace): a TCP source on a loopback port
// whose messages go to a file, with its configuration, pid file and sockets
// in a private folder. It can be stopped and started again on the same,
// reclaimable port, and is stopped when the object goes.
class LogCollector
{
public:
    enum class Program { SyslogNg, Rsyslog };

    explicit LogCollector(Program program);
    ~LogCollector();
    LogCollector(const LogCollector &) = delete;
    LogCollector &operator=(const LogCollector &) = delete;

    // Starts it with these statements of its configuration language (a
    // source or input on Port(), writing to Messages()), after the few it
    // needs to run here, and waits until it listens. Start() again: with the
    // same statements. False, with the reason in Error(), when it does not
    // come up.
    bool Start(const QByteArray &statements);
    bool Start();
    // An orderly stop (SIGTERM).
    void Stop();

    quint16 Port() const { return port; }
    QString Messages() const { return folder.filePath(QStringLiteral("messages.txt")); }
    QByteArray Received() const;
    QString Error() const { return error; }

private:
    const Program program;
    QTemporaryDir folder;
    QProcess process;
    const quint16 port;
    QByteArray statements;
    QString error;
};
