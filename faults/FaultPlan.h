#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include "faults/FaultRules.h"

// Bytes to hand to one client as one write.
struct FaultPiece {
    QByteArray bytes;
    // How long the piece is held once it is next to go: from when the piece
    // before it left, when it came, or when a stall ended, whichever is last.
    int DelayMs = 0;

    bool operator==(const FaultPiece &other) const { return bytes == other.bytes && DelayMs == other.DelayMs; }
};

// One fault, for the log. Begin and End are byte offsets in the true stream
// of this client (or target) from its first byte, End not included: the bytes
// a line fault touched, the whole write for a delay. A point between two
// bytes (the cut of a split, where a reset struck, where a stall began) has
// Begin equal to End.
struct FaultRecord {
    FaultKind kind = FaultKind::Split;
    FaultOutput output = FaultOutput::Tcp;
    QString strClient;
    qint64 Begin = 0;
    qint64 End = 0;
    // The time of a delay or stall; 0 for the kinds without one.
    int TimeMs = 0;

    bool operator==(const FaultRecord &other) const
    {
        return kind == other.kind && output == other.output && strClient == other.strClient && Begin == other.Begin
               && End == other.End && TimeMs == other.TimeMs;
    }
};

// What to do with one write to one client.
struct FaultPlan {
    // In order; none when nothing of the write is to go (its lines dropped,
    // or a reset before its first byte).
    QVector<FaultPiece> pieces;
    // After the last piece has left, nothing more goes to the client for
    // this long; then everything waiting goes at once. 0: no stall.
    int StallMs = 0;
    // The connection is reset once the pieces have left; what the write
    // held past them is never sent.
    bool blReset = false;
    // Sorted by Begin.
    QVector<FaultRecord> records;

    bool operator==(const FaultPlan &other) const
    {
        return pieces == other.pieces && StallMs == other.StallMs && blReset == other.blReset
               && records == other.records;
    }
};

// The record as the fields of a JSON object, without the braces, to follow
// a log line's time: "event":"fault","kind":…,"output":…,"client":…,
// "begin":…,"end":… and, for a delay or stall, "param" in milliseconds.
QByteArray FaultRecordFields(const FaultRecord &record);
