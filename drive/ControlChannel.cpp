#include "drive/ControlChannel.h"

#include "drive/ScriptRunner.h"
#include "pos/Diagnostic.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

#include <cstdio>

namespace {

// A line longer than this is no action; it is answered and skipped.
constexpr int MaxLine = 4096;
// Lines a client may have waiting before it is dropped: one that sends
// without reading the answers cannot grow the till's memory.
constexpr int MaxWaiting = 1024;
// How long the client waits for the till to take and answer one action
// (a wait action may take up to an hour).
constexpr int AnswerMs = 3700 * 1000;

const char *const WaitingProperty = "tilvaraWaiting";

void Answer(const QPointer<QLocalSocket> &socket, const QByteArray &line)
{
    if (!socket)
        return;
    socket->write(line + '\n');
    socket->setProperty(WaitingProperty, socket->property(WaitingProperty).toInt() - 1);
}

} // namespace

QString ControlSocketName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("tilvara-control");
#else
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir + QStringLiteral("/tilvara-control");
#endif
}

ControlChannel::ControlChannel(ScriptRunner &runner, QObject *parent)
    : QObject(parent)
    , runner(runner)
    , server(new QLocalServer(this))
{
    server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server, &QLocalServer::newConnection, this, &ControlChannel::Accept);
}

bool ControlChannel::Listen(QString &strError)
{
    const QString name = ControlSocketName();
    // A socket left by a till that died is taken over; one that answers
    // belongs to a till that runs.
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(500)) {
        strError = QStringLiteral("--control: another till already listens on %1").arg(name);
        return false;
    }
    QLocalServer::removeServer(name);
    if (!server->listen(name)) {
        strError = QStringLiteral("--control: cannot listen on %1: %2").arg(name, server->errorString());
        return false;
    }
#ifdef Q_OS_UNIX
    // Qt makes the socket the owner's alone (0700); it is no program, so not
    // executable either.
    QFile::setPermissions(server->fullServerName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
    return true;
}

void ControlChannel::Accept()
{
    while (QLocalSocket *socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
        socket->setProperty(WaitingProperty, 0);
        Read(socket);
    }
}

void ControlChannel::Read(QLocalSocket *socket)
{
    const QPointer<QLocalSocket> guarded(socket);
    while (socket->bytesAvailable() > 0 || socket->canReadLine()) {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > MaxLine) {
                socket->abort();
                socket->deleteLater();
            }
            return;
        }
        QByteArray line = socket->readLine(MaxLine + 2);
        const bool tooLong = !line.endsWith('\n');
        if (tooLong) {
            // Too long: skip the rest of it.
            while (socket->canReadLine() && !line.endsWith('\n'))
                line = socket->readLine(MaxLine + 2);
        }
        const int waiting = socket->property(WaitingProperty).toInt() + 1;
        if (waiting > MaxWaiting) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        socket->setProperty(WaitingProperty, waiting);
        const auto answer = [guarded](const QString &strReason) {
            Answer(guarded, strReason.isEmpty() ? QByteArray("ok") : "error: " + strReason.toUtf8());
        };
        if (tooLong) {
            runner.QueueRefusal(QStringLiteral("line longer than %1 bytes").arg(MaxLine), answer);
            continue;
        }
        line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        runner.QueueLine(QString::fromUtf8(line), answer);
    }
}

int SendActions(const QStringList &actions)
{
    const QString name = ControlSocketName();
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(3000)) {
        WriteDiagnostic(QStringLiteral("--send: no till listens on %1 (start one with --control)").arg(name));
        return 1;
    }
    for (const QString &action : actions) {
        socket.write(action.toUtf8() + '\n');
        socket.flush();
        while (!socket.canReadLine()) {
            if (!socket.waitForReadyRead(AnswerMs)) {
                WriteDiagnostic(QStringLiteral("--send: the till closed the channel without answering"));
                return 1;
            }
        }
        const QByteArray answer = socket.readLine();
        std::fwrite(answer.constData(), 1, size_t(answer.size()), stdout);
        std::fflush(stdout);
        if (answer != "ok\n")
            return 1;
    }
    return 0;
}
