#include "faults/FaultPlan.h"

#include "base/JsonText.h"

QByteArray FaultRecordFields(const FaultRecord &record)
{
    QByteArray fields = QByteArray("\"event\":\"fault\",\"kind\":\"") + FaultKindName(record.kind) + "\",\"output\":\""
                        + FaultOutputName(record.output) + "\",\"client\":" + JsonString(record.strClient.toUtf8())
                        + ",\"begin\":" + QByteArray::number(record.Begin) + ",\"end\":" + QByteArray::number(record.End);
    if (FaultKindTakesTime(record.kind))
        fields += ",\"param\":" + QByteArray::number(record.TimeMs);
    return fields;
}
