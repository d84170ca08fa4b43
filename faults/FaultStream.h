#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

#include "base/SeededGenerator.h"
#include "faults/FaultPlan.h"
#include "faults/FaultRules.h"

// The faults of one client of one output (or of one target): it turns each
// write of the true stream into what is to reach that client. Its draws come
// from the seed, the output's name and the client's ordinal alone, one
// generator a kind, and are made line by line of the true stream (message by
// message on an output of messages), never write by write: the same lines
// give the same faults at the same places however they are grouped into
// writes, whatever the timing, the other clients and the other kinds.
class FaultStream
{
public:
    // A split line becomes two or three pieces.
    static constexpr int MaxSplitCuts = 2;

    // Ordinal: the client's place among the output's clients (or targets)
    // from 0, in the order they came; strClient: its name for the log.
    // Without rules for the output, every plan is the write itself.
    FaultStream(const FaultSettings &settings, FaultOutput output, int Ordinal, const QString &strClient);

    // Whether faults are put on the writes.
    bool IsActive() const;
    // Faults switched off and on while the till runs: the offsets go on
    // counting, and no draws are made while off.
    void SetActive(bool blActive);

    // The next write of the true stream, as it is to go to the client. A
    // client of the till's port is one connection: after its reset, nothing
    // more is planned for it. A target connects again, and goes on.
    FaultPlan Plan(const QByteArray &data);

    // The bytes of the true stream so far.
    qint64 Offset() const;

private:
    struct Rule {
        FaultRule rule;
        SeededGenerator draws;
    };

    FaultOutput output;
    QString strClient;
    std::vector<Rule> rules;
    bool blActive = true;
    bool blMessages = false;
    bool blEndsAtReset = false;
    bool blEnded = false;
    qint64 offset = 0;
};
