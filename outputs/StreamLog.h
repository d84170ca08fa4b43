#pragma once

#include "base/Failure.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class LineWriter;
struct FaultRecord;

// A record of what left the till, one JSON object a line: first a "start"
// with the id of this run of the till (TillId), then every write with
// its bytes and how many clients and targets it reached, and every client's
// and target's coming and going. Each record goes out at once, through a
// writer that never holds up the till; a record it cannot write is left out
// whole, and a "lost" record says how many went missing.
class StreamLog : public QObject
{
    Q_OBJECT
public:
    // How often a FIFO that no one reads yet is tried again.
    static constexpr int ReaderRetryMs = 1000;
    // And how often at the end, whose bound is short.
    static constexpr int FinishRetryMs = 50;
    // What the log may take at the end, at least, once the clients' waits
    // are over: the records of how each of them ended are written only then.
    static constexpr int LastRecordsMs = 100;

    // Appends to the file, opened as PrivateFile opens it; a file that is
    // refused records nothing, and Refusal says why. Once open, every line
    // the till writes to standard error is recorded too, as a "diagnostic"
    // event.
    StreamLog(QObject *parent, const QString &strPath);
    ~StreamLog() override;

    // Why the file was refused, for its owner to say; nothing once it is
    // open.
    const std::optional<Failure> &Refusal() const;

    void Write(const QByteArray &data, int Clients, int Targets);
    // strWho is "client" (strName its address) or "target" (strName as given).
    void Connected(const char *strWho, const QString &strName);
    void Disconnected(const char *strWho, const QString &strName, const QString &strReason);
    void Diagnostic(const QString &strLine);
    // A fault put on a write on purpose; the write's own record keeps the
    // true bytes.
    void Fault(const FaultRecord &record);
    // What became of an action that drove the till: strSource is "script",
    // "control" or "autopilot"; strOutcome is done, refused or error, with
    // its reason unless it is done.
    void Outcome(const QString &strSource, const QString &strAction, const QString &strOutcome,
                 const QString &strReason);

    // The end of the till: what is queued may go out until the deadline.
    void Finish(QDeadlineTimer deadline);
    // Records left out so far: a log that lost any is incomplete.
    qint64 LinesLost() const;

    // A JSON string of the bytes, which are UTF-8: read back and encoded as
    // UTF-8 again, it gives the same bytes.
    static QByteArray JsonString(const QByteArray &utf8);
    // The time of a record: now, UTC, with milliseconds.
    static QByteArray Now();

    // A target's outage (an outbound connection's, the broker's), once it is
    // back: what was held for it, and what was dropped for want of room.
    void Held(const QString &strName, qint64 Messages, qint64 Bytes, qint64 DroppedMessages, qint64 DroppedBytes);
    // The broker back after a reset on purpose: the messages sent again, whole.
    void Redelivered(const QString &strName, qint64 Messages, qint64 Bytes);

private:
    void Record(const QByteArray &fields);
    void OpenFifo();

    QString strPath;
    std::optional<Failure> refusal;
    std::unique_ptr<LineWriter> writer;
    QTimer readerRetry;
    // A FIFO with no reader yet: the records wait in the writer's queue.
    bool blNoReader = false;
};
