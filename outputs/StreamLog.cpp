#include "outputs/StreamLog.h"

#include "base/Diagnostic.h"
#include "base/JsonText.h"
#include "base/LineWriter.h"
#include "base/PrivateFile.h"
#include "base/TillId.h"
#include "faults/FaultPlan.h"
#include "base/ExitStatus.h"

#include <QDateTime>
#include <QThread>

#include <algorithm>

StreamLog::StreamLog(QObject *parent, const QString &strPath)
    : QObject(parent)
    , strPath(strPath)
{
    const PrivateFile file = PrivateFile::Open(strPath, PrivateFile::Mode::Append);
    if (!file.strProblem.isEmpty()) {
        // A log that cannot be opened is the command line's fault.
        refusal = Fail(BadCommandLine, QStringLiteral("--log: ") + file.strProblem);
        return;
    }
    LineWriter::Sayings sayings;
    // Said on standard error only: the log's own troubles are recorded by
    // its "lost" records, and its writer's thread must not write back into
    // the log it holds.
    sayings.notice = [](const QString &strNotice) {
        WriteStandardError(QStringLiteral("tilvara: ") + strNotice + QLatin1Char('\n'));
    };
    sayings.lostLine = [](qint64 Lost) {
        return "{\"time\":\"" + Now() + "\",\"event\":\"lost\",\"lines\":" + QByteArray::number(Lost) + "}\n";
    };
    writer = std::make_unique<LineWriter>(file.fd, true, QStringLiteral("--log ") + strPath, sayings);
    if (file.blNoReader) {
        // Opening a FIFO for writing waits for a reader unless it is
        // non-blocking, and then it fails until there is one: the till starts
        // at once, and the records wait in the writer's queue meanwhile.
        WriteDiagnostic(QStringLiteral("--log: '%1' is a FIFO that no one reads yet; its records wait for a reader")
                            .arg(strPath));
        blNoReader = true;
        readerRetry.setInterval(ReaderRetryMs);
        connect(&readerRetry, &QTimer::timeout, this, &StreamLog::OpenFifo);
        // The till opens its log before it has an event loop, which the
        // timer needs: the tries start with the loop.
        QMetaObject::invokeMethod(
            this, [this] { if (blNoReader) readerRetry.start(); }, Qt::QueuedConnection);
    }
    // Each run's records begin with the id its events carry, so that a log
    // appended to by many runs still says which events are whose.
    Record("\"event\":\"start\",\"till\":\"" + TillId() + '"');
    // What the till says on standard error is an event of the log as well.
    SetDiagnosticEcho(this, [this](const QString &strLine) { Diagnostic(strLine); });
}

StreamLog::~StreamLog()
{
    ClearDiagnosticEcho(this);
}

const std::optional<Failure> &StreamLog::Refusal() const
{
    return refusal;
}

void StreamLog::Write(const QByteArray &data, int Clients, int Targets)
{
    Record("\"event\":\"write\",\"bytes\":" + JsonString(data) + ",\"clients\":" + QByteArray::number(Clients)
           + ",\"targets\":" + QByteArray::number(Targets));
}

void StreamLog::Connected(const char *strWho, const QString &strName)
{
    Record(QByteArray("\"event\":\"connect\",\"") + strWho + "\":" + JsonString(strName.toUtf8()));
}

void StreamLog::Disconnected(const char *strWho, const QString &strName, const QString &strReason)
{
    Record(QByteArray("\"event\":\"disconnect\",\"") + strWho + "\":" + JsonString(strName.toUtf8())
           + ",\"reason\":" + JsonString(strReason.toUtf8()));
}

void StreamLog::Diagnostic(const QString &strLine)
{
    Record("\"event\":\"diagnostic\",\"line\":" + JsonString(strLine.toUtf8()));
}

void StreamLog::Fault(const FaultRecord &record)
{
    Record(FaultRecordFields(record));
}

void StreamLog::Outcome(const QString &strSource, const QString &strAction, const QString &strOutcome,
                        const QString &strReason)
{
    QByteArray fields = "\"event\":\"action\",\"source\":" + JsonString(strSource.toUtf8()) + ",\"action\":"
        + JsonString(strAction.toUtf8()) + ",\"outcome\":" + JsonString(strOutcome.toUtf8());
    if (!strReason.isEmpty())
        fields += ",\"reason\":" + JsonString(strReason.toUtf8());
    Record(fields);
}

void StreamLog::Held(const QString &strName, qint64 Messages, qint64 Bytes, qint64 DroppedMessages, qint64 DroppedBytes)
{
    Record("\"event\":\"held\",\"target\":" + JsonString(strName.toUtf8()) + ",\"messages\":"
           + QByteArray::number(Messages) + ",\"bytes\":" + QByteArray::number(Bytes) + ",\"dropped\":"
           + QByteArray::number(DroppedMessages) + ",\"dropped_bytes\":" + QByteArray::number(DroppedBytes));
}

void StreamLog::Redelivered(const QString &strName, qint64 Messages, qint64 Bytes)
{
    Record("\"event\":\"redelivered\",\"target\":" + JsonString(strName.toUtf8()) + ",\"messages\":"
           + QByteArray::number(Messages) + ",\"bytes\":" + QByteArray::number(Bytes));
}

QByteArray StreamLog::Now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1();
}

QByteArray StreamLog::JsonString(const QByteArray &utf8)
{
    return ::JsonString(utf8);
}

void StreamLog::Record(const QByteArray &fields)
{
    if (writer)
        writer->Write("{\"time\":\"" + Now() + "\"," + fields + "}\n");
}

void StreamLog::OpenFifo()
{
    const PrivateFile file = PrivateFile::Open(strPath, PrivateFile::Mode::Append);
    if (file.blNoReader)
        return;
    blNoReader = false;
    readerRetry.stop();
    if (!file.strProblem.isEmpty()) {
        // A log that cannot be opened is the command line's fault.
        refusal = Fail(BadCommandLine, QStringLiteral("--log: ") + file.strProblem);
        return;
    }
    writer->Attach(file.fd);
    WriteDiagnostic(QStringLiteral("--log: '%1' has a reader now").arg(strPath));
}

void StreamLog::Finish(QDeadlineTimer deadline)
{
    readerRetry.stop();
    // A reader that comes within the end's bound still gets what waits.
    while (blNoReader && !deadline.hasExpired()) {
        QThread::msleep(ulong(std::clamp<qint64>(deadline.remainingTime(), 1, FinishRetryMs)));
        OpenFifo();
    }
    if (writer)
        writer->Finish(deadline);
}

qint64 StreamLog::LinesLost() const
{
    return writer ? writer->LinesLost() : 0;
}
