#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;
class ScriptRunner;

// Where the control channel listens: a socket in the user's runtime
// directory (a named pipe of the same name on Windows).
QString ControlSocketName();

// Takes action lines from local clients, one at a time in the order they
// arrive, and does them through the runner; each line is answered with one
// line, "ok" once it is done or "error: reason". The socket is the user's
// alone (mode 0600) and nothing of it is reachable from the network.
class ControlChannel : public QObject
{
public:
    ControlChannel(ScriptRunner &runner, QObject *parent);

    // On failure strError is one line saying why.
    bool Listen(QString &strError);

private:
    void Accept();
    void Read(QLocalSocket *socket);

    ScriptRunner &runner;
    QLocalServer *server;
};

// The client: sends each action in turn and prints each answer; stops at the
// first error. Returns the exit status: 0 when every answer was ok.
int SendActions(const QStringList &actions);
