#pragma once

#include <QString>
#include <QVector>

#include <array>

// What can go wrong on purpose, in the order a write's faults are drawn.
enum class FaultKind { Split, Delay, Stall, Reset, Duplicate, Drop, Garble, LineEnd };
constexpr int FaultKindCount = 8;

// The outputs that faults may be put on; Events is the clients of the
// events port.
enum class FaultOutput { Tcp, Connect, Udp, Serial, Mqtt, Events };
constexpr int FaultOutputCount = 6;

// The names they are written with: "split" ... "line-end", "tcp" ... "events".
const char *FaultKindName(FaultKind kind);
const char *FaultOutputName(FaultOutput output);

// Whether the kind is written with a time (delay and stall must be).
bool FaultKindTakesTime(FaultKind kind);
// Whether the output has a connection that a reset can break: a datagram
// or a serial line has none, so no reset is put on it.
bool FaultOutputHasConnection(FaultOutput output);
// Whether each write to the output is a message of its own (a datagram, a
// broker's message), which arrives whole or not at all: its faults are drawn
// per message, no split is put on it, and a reset falls between messages.
bool FaultOutputCarriesMessages(FaultOutput output);

// One KIND=RATE[:TIME] of the --faults list.
struct FaultRule {
    FaultKind kind = FaultKind::Split;
    // The chance that one line to one client (one message, on an output of
    // messages) gets the fault, 0 to 1.
    double Rate = 0;
    // The time of a kind that takes one, else 0.
    int TimeMs = 0;

    bool operator==(const FaultRule &other) const
    {
        return kind == other.kind && Rate == other.Rate && TimeMs == other.TimeMs;
    }
};

// A set of outputs; all of them unless told otherwise.
struct FaultOutputs {
    std::array<bool, FaultOutputCount> on = {true, true, true, true, true, true};

    bool Has(FaultOutput output) const { return on[size_t(output)]; }
    bool operator==(const FaultOutputs &other) const { return on == other.on; }
};

// Everything the faults are made from. No rules: faults are off and every
// output gets the true stream.
struct FaultSettings {
    // One rule a kind at most, in the order of FaultKind.
    QVector<FaultRule> rules;
    FaultOutputs outputs;
    quint64 Seed = 0;

    bool IsOn(FaultOutput output) const { return !rules.isEmpty() && outputs.Has(output); }
};

// A comma-separated list of KIND=RATE[:TIME], such as
// "split=0.1,delay=0.2:300ms". Returns an empty text and sets the rules, in
// the order of FaultKind, or returns the one-line reason the list is refused
// and leaves them as they were.
QString ParseFaultRules(const QString &strKinds, QVector<FaultRule> &rules);
// A comma-separated list of output names, such as "tcp,udp"; the same kind
// of answer.
QString ParseFaultOutputs(const QString &strList, FaultOutputs &outputs);
// Why the rules cannot go on the outputs together, or an empty text: a split
// on outputs of messages alone would do nothing anywhere.
QString FaultSettingsReason(const FaultSettings &settings);
