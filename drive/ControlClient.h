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
// ever waiting on the client. What a client may cost is bounded. A client
// that sends ahead is held back, not dropped: past MaxAhead lines waiting for
// their answers the till stops reading from it, and the kernel's socket
// buffers then hold the sender until answers are out. It is dropped, with one
// line on standard error, only for a line that never ends or for answers it
// does not read. A
// client that closes its sending side still gets every answer, then the end
// of the connection. A client that goes takes its lines not yet begun with
// it, on every lane, and its waits in progress end.
class ControlClient : public QObject
{
public:
    // Takes the socket; the client deletes itself once it is done.
    ControlClient(QObject *parent, int Descriptor, const ControlLanes &lanes);
    ~ControlClient() override;

    // A line longer than this is no action; it is answered and skipped.
    static constexpr int MaxLine = 4096;
    // A line that runs on past this without its end drops the client.
    static constexpr int MaxUnended = 64 * 1024;
    // Lines taken and not yet answered (a done line whose answer waits
    // behind an earlier line's counts), past which no more are taken, nor
    // read, until answers are out.
    static constexpr int MaxAhead = 1024;
    // Answers the till holds for a client that is not reading them; the
    // kernel holds at most about twice the socket's send buffer besides.
    static constexpr int MaxAnswerBytes = 64 * 1024;
    static constexpr int SendBufferBytes = 64 * 1024;

private:
    void ReadSome();
    void TakeLines();
    // Reads on while there is room for more lines, and not past it.
    void UpdateReading();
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
    // How much of input the lines taken so far used.
    int consumed = 0;
    bool taking = false;
    bool flushQueued = false;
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
