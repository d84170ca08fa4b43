/*
 * Keeps the up or down state and the retry pauses for the kinds of receiver built on it. A failure
 * goes through Drop, which closes, marks the target down and arms the timer that calls Retry; a
 * later SetUp puts the pause back to the first one. Once finishing is set, Drop and ScheduleRetry
 * do nothing.
 */
#include "outputs/StreamTarget.h"

#include "base/Diagnostic.h"
#include "outputs/HeldWrites.h"

#include <QHostAddress>
#include <QHostInfo>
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

void StreamTarget::SetRetry(const RetrySchedule &schedule)
{
    retry = schedule;
    // The pause was initialised from the default schedule, so it has to follow the new one.
    nextPauseMs = retry.FirstMs;
}

void StreamTarget::ResetOnPurpose()
{
    if (!IsUp())
        return;
    // Before Drop, whose Close is the close that must become a reset.
    ArmReset();
    Drop(QStringLiteral("reset on purpose (--faults)"), QStringLiteral("connection lost: "), QString());
}

void StreamTarget::StopRetrying()
{
    finishing = true;
    retryTimer.stop();
}

void StreamTarget::Finish(QDeadlineTimer)
{
    StopRetrying();
}

void StreamTarget::SetUp(const QString &strLine)
{
    // Ahead of the early return, so a success while already up restarts the pauses too.
    nextPauseMs = retry.FirstMs;
    if (state == State::Up)
        return;
    state = State::Up;
    strLastLine = strLine;
    if (!strLine.isEmpty())
        WriteDiagnostic(strName + QStringLiteral(": ") + strLine);
    emit Up(strName);
}

// A new strLine while already down is reported again, with a line and a Down signal; strReason
// alone does not count.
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
    retryTimer.start(nextPauseMs);
    // With 250 and 2000 the pauses run 250, 500, 1000, 2000, 2000. A call while the timer runs
    // returned above, so it doubles nothing.
    nextPauseMs = std::min(nextPauseMs * 2, retry.LastMs);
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

void StreamTarget::ReportHeld(HeldWrites &held)
{
    if (const std::optional<HeldWrites::Counts> counts = held.Back())
        emit Held(strName, counts->Writes, counts->Bytes, counts->DroppedWrites, counts->DroppedBytes);
}

bool StreamTarget::TooMuchQueued(const QIODevice *device, const QByteArray &data)
{
    return device->bytesToWrite() + data.size() > MaxQueued;
}

bool StreamTarget::WaitUntilWritten(QIODevice *device, QDeadlineTimer deadline)
{
    // Without the event loop, which may be gone when the till ends.
    while (device->bytesToWrite() > 0 && !deadline.hasExpired()) {
        // At least 1 ms, since the deadline may pass between the check and this call. A failed or
        // timed-out wait ends the loop.
        if (!device->waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime()))))
            break;
    }
    return device->bytesToWrite() == 0;
}

QHostAddress StreamTarget::ReachableAddress(const QHostInfo &info)
{
    const QList<QHostAddress> addresses = info.addresses();
    for (const QHostAddress &candidate : addresses)
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol)
            return candidate;
    // With no IPv4 address the first one listed is taken; an empty list gives a null address.
    return addresses.isEmpty() ? QHostAddress() : addresses.first();
}
