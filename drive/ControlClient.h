#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <optional>

class ControlLanes;
class QSocketNotifier;
class QTimer;

// One client of the control channel, on its own connected socket. Its lines
// go to their lanes' runners in the order they come, and the answers go back
// in the order of the lines, however soon each lane answers, without the till
// ever waiting on the client. What a client may cost is bounded: the length
// of a line, the lines ahead of their answers, and the answers it has not
// read; past a bound it is dropped, with one line on standard error. A
// client that closes its sending side still gets every answer, then the end
// of the connection. A client that goes takes its lines not yet begun with
// it, on every lane, and its waits in progress end.
class ControlClient : public QObject
{
public:
    // Takes the socket; the client deletes itself once it is done.
    ControlClient(int Descriptor, const ControlLanes &lanes, QObject *parent);
    ~ControlClient() override;

    // A line longer than this is no action; it is answered and skipped.
    static constexpr int MaxLine = 4096;
    // A line that runs on past this without its end drops the client.
    static constexpr int MaxUnended = 64 * 1024;
    // Lines received and not yet answered (a done line whose answer waits
    // behind an earlier line's counts), past which the client is dropped.
    static constexpr int MaxWaiting = 1024;
    // Answers the till holds for a client that is not reading them; the
    // kernel holds at most about twice the socket's send buffer besides.
    static constexpr int MaxAnswerBytes = 64 * 1024;
    static constexpr int SendBufferBytes = 64 * 1024;

private:
    void ReadSome();
    void TakeLines();
    void Queue(const QByteArray &line);
    // The answer to the client's line number Line (counted from 0).
    void Answer(quint64 Line, const QByteArray &answer);
    void Flush();
    // After the client's end of sending: whether it has gone altogether.
    void LookForHangUp();
    void EndIfDone();
    void Drop(const QString &strReason);
    void Close();

    int descriptor;
    const ControlLanes &lanes;
    QString strName;
    QSocketNotifier *readable;
    QSocketNotifier *writable;
    QTimer *hangUpCheck;
    QByteArray input;
    QByteArray output;
    // The lines not yet answered out, from line number firstWaiting on; a
    // line answered ahead of one before it holds its answer here.
    std::deque<std::optional<QByteArray>> waiting;
    quint64 firstWaiting = 0;
    // Skipping the rest of a line that was too long, and how much of it.
    bool skipping = false;
    qint64 skipped = 0;
    bool sendingEnded = false;
    bool closed = false;
};
