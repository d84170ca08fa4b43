/*
 * Derives what others ask of a finished plan: the payload its Send steps add up to, whether a
 * Reset is among them, and a record's log fields. FaultQueue measures a plan by that payload, so
 * holds and resets weigh nothing against its limit.
 */
#include "faults/FaultPlan.h"

#include "base/JsonText.h"

#include <algorithm>

QByteArray FaultPlan::Bytes() const
{
    QByteArray joined;
    for (const FaultStep &step : steps) {
        if (step.kind == FaultStep::Send)
            joined += step.bytes;
    }
    return joined;
}

bool FaultPlan::Resets() const
{
    return std::any_of(steps.begin(), steps.end(), [](const FaultStep &step) { return step.kind == FaultStep::Reset; });
}

QByteArray FaultRecordFields(const FaultRecord &record)
{
    QByteArray fields = QByteArray("\"event\":\"fault\",\"kind\":\"") + FaultKindName(record.kind) + "\",\"output\":\""
                        + FaultOutputName(record.output) + "\",\"client\":" + JsonString(record.strClient.toUtf8())
                        + ",\"begin\":" + QByteArray::number(record.Begin) + ",\"end\":" + QByteArray::number(record.End);
    // A param is written by kind, not by value, so a delay of 0 ms still shows one.
    if (FaultKindTakesTime(record.kind))
        fields += ",\"param\":" + QByteArray::number(record.TimeMs);
    return fields;
}
