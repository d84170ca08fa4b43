#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QSocketNotifier;
class ScriptRunner;

// Takes action lines from local clients, one at a time in the order they
// arrive, and does them through the runner; each line is answered with one
// line, "ok" once it is done, "refused: reason" when the till would not take
// it, or "error: reason" when it cannot be read (see ControlClient for what
// a client may cost). The socket is the user's alone (mode 0600, in a folder
// of the user's own, see ControlPath.h) and nothing of it is reachable from
// the network. One till holds a path: a lock, taken before the socket is
// made, refuses a second.
class ControlChannel : public QObject
{
public:
    ControlChannel(ScriptRunner &runner, QObject *parent);
    ~ControlChannel() override;

    // On failure strError is one line saying why.
    bool Listen(QString &strError);
    QString Path() const { return strPath; }

private:
    void Accept();

    ScriptRunner &runner;
    QString strPath;
    int lockDescriptor = -1;
    int listenDescriptor = -1;
    QSocketNotifier *incoming = nullptr;
};

// The client: waits up to TimeoutMs for a till to take the connection, then
// sends each action in turn and prints each answer; stops at the first that
// is not ok. Returns the exit status: 0 when every answer was ok, 3 for a
// refusal, 2 for a line the till cannot read, 1 when no till answers. With no
// actions it only waits for the till: 0 once one answers.
int SendActions(const QStringList &actions, int TimeoutMs);
