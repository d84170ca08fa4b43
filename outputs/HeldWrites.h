#pragma once

#include <QByteArray>
#include <QQueue>
#include <QString>

#include <optional>

// What waits for a receiver that is away, in its order, to be handed on once
// it is back. It is bounded: at most Limit writes, and at most MaxBytes
// together with what else waits for the receiver (the broker's messages it
// has not acknowledged). Past that, writes are dropped and counted: the first
// drop is one stderr line at once, the count one more once the receiver is
// back, and the target reports both then for the log.
class HeldWrites
{
public:
    static constexpr int MaxWrites = 10000;
    static constexpr qint64 MaxBytes = 1024 * 1024;

    // What was held and dropped over one absence.
    struct Counts {
        qint64 Writes = 0;
        qint64 Bytes = 0;
        qint64 DroppedWrites = 0;
        qint64 DroppedBytes = 0;
    };
    struct Write {
        QByteArray topic; // only the broker's writes have one
        QByteArray payload;
    };

    // strName is the target's, strWhat what a write is to it ("messages"),
    // strWhom the receiver ("the broker").
    HeldWrites(const QString &strName, const QString &strWhat, const QString &strWhom, int Limit = MaxWrites);

    // Whether one more write of Bytes has room beside Waiting writes of
    // WaitingBytes that wait elsewhere; if not, it is dropped and counted.
    bool Admit(qint64 Bytes, int Waiting = 0, qint64 WaitingBytes = 0);
    // Admit first.
    void Hold(const Write &write);

    int Limit() const;
    bool IsEmpty() const;
    int Size() const;
    qint64 Bytes() const;
    // The oldest write, still held; not when IsEmpty.
    const Write &Next() const;
    Write Take();

    // The receiver is back: what this absence held and dropped, when it held
    // or dropped any, with the drops said on stderr; the counts start again.
    std::optional<Counts> Back();
    // The till ends while the receiver is away: what is held is lost, and
    // stderr says so.
    void LostAtEnd();

private:
    QString strName, strWhat, strWhom;
    int MostWrites;
    QQueue<Write> held;
    qint64 heldBytes = 0;
    Counts counts;
};
