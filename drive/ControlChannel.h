#pragma once

#include "drive/ControlLanes.h"
#include "base/Failure.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QSocketNotifier;

// Takes action lines from local clients and does them through the runners:
// each till (or lane of a store) does its lines one at a time, in the order
// they arrive from all the clients, and the lanes of a store do theirs side
// by side. Each line is answered with one line, "ok" once it is done,
// "refused: reason" when the till would not take it, or "error: reason" when
// it cannot be read; a client gets its answers in the order of its lines
// (see ControlClient for what a client may cost). The socket is the user's alone (mode 0600, in a folder
// of the user's own, see ControlPath.h) and nothing of it is reachable from
// the network. One till holds a path: a lock, taken before the socket is
// made, refuses a second.
class ControlChannel : public QObject
{
public:
    ControlChannel(QObject *parent, const ControlLanes &lanes);
    ~ControlChannel() override;

    // Takes the path and listens on it, or says why not.
    std::optional<Failure> Listen();
    QString Path() const { return strPath; }

private:
    void Accept();

    ControlLanes lanes;
    QString strPath;
    int lockDescriptor = -1;
    int listenDescriptor = -1;
    QSocketNotifier *incoming = nullptr;
};

// The client (ControlSend.cpp): waits up to TimeoutMs for a till to take
// the connection, then sends each action in turn, once the one before it is
// answered, and prints each answer; stops at the first that is not ok. Each
// answer is waited for TimeoutMs (at least a second) beside the wait the
// line asks for. Returns the exit status: 0 when every answer was ok,
// RefusedStatus for a refusal, BadCommandLine for a line the till cannot
// read, FailedStatus when no till answers in time. With no actions it waits
// for the till to answer a blank line, all within TimeoutMs: 0 once one has.
int SendActions(const QStringList &actions, int TimeoutMs);
