/*
 * Keeps one target's up or down state and paces its retries. Drop closes the connection, reports
 * it and starts the timer, whose timeout calls Retry; SetUp sets the pause back to its shortest.
 * Once finishing is set, Drop and the timer do nothing more.
 */
#include "pos/StreamTarget.h"

#include "pos/Diagnostic.h"

#include <QEventLoop>
#include <QIODevice>

#include <algorithm>

StreamTarget::StreamTarget(QObject *parent, const QString &strName)
    : QObject(parent)
    , strName(strName)
{
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, [this] {
        if (!finishing)
            Retry();
    });
}

const QString &StreamTarget::Name() const
{
    return strName;
}

bool StreamTarget::IsUp() const
{
    return state == State::Up;
}

void StreamTarget::Finish(QDeadlineTimer)
{
    finishing = true;
    retryTimer.stop();
}

void StreamTarget::SetUp(const QString &strLine)
{
    // Done even when already up, so that the next outage starts with the shortest pause.
    nextPauseMs = FirstRetryMs;
    if (state == State::Up)
        return;
    state = State::Up;
    strLastLine = strLine;
    if (!strLine.isEmpty())
        WriteDiagnostic(strName + QStringLiteral(": ") + strLine);
    emit Up(strName);
}

void StreamTarget::SetDown(const QString &strReason, const QString &strLine)
{
    // A receiver that stays away for hours says so once, not at every try.
    if (state == State::Down && strLine == strLastLine)
        return;
    state = State::Down;
    strLastLine = strLine;
    if (!strLine.isEmpty())
        WriteDiagnostic(strName + QStringLiteral(": ") + strLine);
    emit Down(strName, strReason);
}

void StreamTarget::ScheduleRetry()
{
    if (finishing || retryTimer.isActive())
        return;
    // The pause doubles after each start: first, twice, four times FirstRetryMs, up to
    // LastRetryMs. Calls while the timer runs do not lengthen it.
    retryTimer.start(nextPauseMs);
    nextPauseMs = std::min(nextPauseMs * 2, LastRetryMs);
}

void StreamTarget::Drop(const QString &strReason, const QString &strWhenUp, const QString &strWhenDown)
{
    if (finishing)
        return;
    // Read before Close and SetDown, which may change the state that picks the wording.
    const bool wasUp = IsUp();
    // What was queued is dropped with the old connection or line: the next
    // one starts with the text written after it came up.
    Close();
    SetDown(strReason, (wasUp ? strWhenUp : strWhenDown) + strReason);
    ScheduleRetry();
}

bool StreamTarget::TooMuchQueued(const QIODevice *device, const QByteArray &data)
{
    // Data that fills the queue to exactly MaxQueued still fits.
    return device->bytesToWrite() + data.size() > MaxQueued;
}

bool StreamTarget::WaitUntilWritten(QIODevice *device, QDeadlineTimer deadline)
{
    // With nothing queued no bytesWritten would come, and the loop would run until the timeout.
    if (device->bytesToWrite() == 0)
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(device, &QIODevice::bytesWritten, &loop, [device, &loop] {
        if (device->bytesToWrite() == 0)
            loop.quit();
    });
    connect(device, &QIODevice::aboutToClose, &loop, &QEventLoop::quit);
    timer.start(int(std::max<qint64>(0, deadline.remainingTime())));
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Asked again, because a timeout or a closing device ends the loop too.
    return device->bytesToWrite() == 0;
}
