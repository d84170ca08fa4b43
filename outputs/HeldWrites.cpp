/*
 * Queues writes for an absent receiver and keeps two accounts: heldBytes for what is queued now,
 * counts for the whole absence. A caller asks Admit, calls Hold if it agrees, and later empties
 * the queue with Next and Take. Back closes the absence's counts but leaves the queued writes in
 * place.
 */
#include "outputs/HeldWrites.h"

#include "base/Diagnostic.h"

#include <utility>

HeldWrites::HeldWrites(const QString &strName, const QString &strWhat, const QString &strWhom, int Limit)
    : strName(strName)
    , strWhat(strWhat)
    , strWhom(strWhom)
    , MostWrites(Limit)
{
}

int HeldWrites::Limit() const
{
    return MostWrites;
}

bool HeldWrites::Admit(qint64 Bytes, int Waiting, qint64 WaitingBytes)
{
    // The count test is strict because this write comes on top: at a limit of 10000, 9999 waiting
    // admits one more. Nothing is reserved, so Hold must follow before the next Admit.
    if (held.size() + Waiting < MostWrites && heldBytes + WaitingBytes + Bytes <= MaxBytes)
        return true;
    // Tested before the increment, so an absence gives one such line however many writes are
    // dropped.
    if (counts.DroppedWrites == 0)
        WriteDiagnostic(strName
                        + QStringLiteral(": %1 %2 or %3 bytes wait for %4; dropping what follows")
                              .arg(MostWrites)
                              .arg(strWhat)
                              .arg(MaxBytes)
                              .arg(strWhom));
    ++counts.DroppedWrites;
    counts.DroppedBytes += Bytes;
    return false;
}

void HeldWrites::Hold(const Write &write)
{
    held.enqueue(write);
    heldBytes += write.payload.size();
    ++counts.Writes;
    counts.Bytes += write.payload.size();
}

bool HeldWrites::IsEmpty() const
{
    return held.isEmpty();
}

int HeldWrites::Size() const
{
    return held.size();
}

qint64 HeldWrites::Bytes() const
{
    return heldBytes;
}

const HeldWrites::Write &HeldWrites::Next() const
{
    return held.head();
}

HeldWrites::Write HeldWrites::Take()
{
    // The queue must not be empty. counts stays untouched, as it tells what was held, not what
    // remains.
    Write write = held.dequeue();
    heldBytes -= write.payload.size();
    return write;
}

std::optional<HeldWrites::Counts> HeldWrites::Back()
{
    if (counts.Writes == 0 && counts.DroppedWrites == 0)
        return std::nullopt;
    if (counts.DroppedWrites > 0)
        WriteDiagnostic(strName
                        + QStringLiteral(": %1 %2 (%3 bytes) were dropped while %4 was away")
                              .arg(counts.DroppedWrites)
                              .arg(strWhat)
                              .arg(counts.DroppedBytes)
                              .arg(strWhom));
    // Zeroed counts let the next absence announce its first drop again.
    return std::exchange(counts, Counts());
}

void HeldWrites::LostAtEnd()
{
    if (!held.isEmpty())
        WriteDiagnostic(
            strName + QStringLiteral(": %1 is away; %2 held %3 are lost").arg(strWhom).arg(held.size()).arg(strWhat));
}
