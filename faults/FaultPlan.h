#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include "faults/FaultRules.h"

// One step of what is to reach one client, in order.
struct FaultStep {
    enum Kind {
        // Bytes handed on; a Send that follows a Send of the same plan is a
        // write of its own (the cut of a split, or another message).
        Send,
        // Nothing more goes for Ms, counted from when everything before it
        // has left (or from when it came, if nothing was waiting).
        Hold,
        // The connection is reset once everything before it has left.
        Reset
    };
    Kind kind = Send;
    QByteArray bytes;
    int Ms = 0;

    bool operator==(const FaultStep &other) const
    {
        return kind == other.kind && bytes == other.bytes && Ms == other.Ms;
    }
};

// One fault, for the log. Begin and End are byte offsets in the true stream
// of this client (or target) from its first byte, End not included: the bytes
// a line fault touched, the line (or message) held by a delay. A point
// between two bytes (the cut of a split, where a reset struck, where a stall
// began) has Begin equal to End.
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
    // In order; none when nothing of the write is to go.
    QVector<FaultStep> steps;
    // Sorted by Begin.
    QVector<FaultRecord> records;

    bool operator==(const FaultPlan &other) const { return steps == other.steps && records == other.records; }

    // The bytes of every Send, joined.
    QByteArray Bytes() const;
    // Whether a step resets the connection.
    bool Resets() const;
};

// The record as the fields of a JSON object, without the braces, to follow
// a log line's time: "event":"fault","kind":…,"output":…,"client":…,
// "begin":…,"end":… and, for a delay or stall, "param" in milliseconds.
QByteArray FaultRecordFields(const FaultRecord &record);
