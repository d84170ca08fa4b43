/*
 * Turns the text of the fault options into settings and answers what each kind and output allows.
 * Both list parsers build a local value and assign the caller's only once every item has passed,
 * so a refused list changes nothing. Names and enum values are tied by position alone: the tables
 * serve both to print a name and to read it back.
 */
#include "faults/FaultRules.h"

#include "base/ValueText.h"

#include <QStringList>

#include <algorithm>

namespace {

// The order must be that of FaultKind, since an index found here is cast straight to the enum. A
// name too few would still compile and leave a null pointer at the end.
constexpr const char *kindNames[FaultKindCount] = {"split", "delay", "stall", "reset",
                                                   "duplicate", "drop", "garble", "line-end"};
constexpr const char *outputNames[FaultOutputCount] = {"tcp", "connect", "udp", "serial", "mqtt", "events"};

template <size_t N>
QString NameList(const char *const (&names)[N])
{
    QStringList list;
    for (const char *name : names)
        list << QLatin1String(name);
    return list.join(QStringLiteral(", "));
}

// The index of the name in the table, or -1.
template <size_t N>
int Find(const char *const (&names)[N], const QString &strName)
{
    for (size_t i = 0; i < N; ++i) {
        // The match is exact: "Split" or " split" is not found.
        if (strName == QLatin1String(names[i]))
            return int(i);
    }
    return -1;
}

// Cuts at the first '=' and then at the first ':', so "delay=0.2:300ms" gives "delay", "0.2" and
// "300ms". The rule may be half filled when a reason is returned, so the caller must drop it then.
QString ParseRule(const QString &strItem, FaultRule &rule)
{
    const int equals = strItem.indexOf(QLatin1Char('='));
    if (equals < 0)
        return QStringLiteral("'%1' has no rate (write KIND=RATE, e.g. split=0.1)").arg(strItem);
    const QString strKind = strItem.left(equals);
    const int kind = Find(kindNames, strKind);
    if (kind < 0)
        return QStringLiteral("unknown kind '%1' (kinds: %2)").arg(strKind, NameList(kindNames));
    rule.kind = FaultKind(kind);

    const QString strValue = strItem.mid(equals + 1);
    const int colon = strValue.indexOf(QLatin1Char(':'));
    const QString strRate = colon < 0 ? strValue : strValue.left(colon);
    if (!ReadFraction(strRate, rule.Rate))
        return QStringLiteral("'%1': the rate '%2' is not a number from 0 to 1").arg(strItem, strRate);

    // The time must be there exactly when the kind takes one: "split=0.1:300ms" and "delay=0.2"
    // are both refused.
    const bool takesTime = FaultKindTakesTime(rule.kind);
    if (colon >= 0 && !takesTime)
        return QStringLiteral("'%1': %2 takes no time").arg(strItem, strKind);
    if (colon < 0 && takesTime)
        return QStringLiteral("'%1': %2 needs a time, e.g. %2=%3:300ms").arg(strItem, strKind, strRate);
    if (colon >= 0) {
        const QString strTime = strValue.mid(colon + 1);
        if (!ReadTime(strTime, rule.TimeMs))
            return QStringLiteral("'%1': bad time %2").arg(strItem, TimeReason(strTime));
    }
    return {};
}

} // namespace

const char *FaultKindName(FaultKind kind)
{
    return kindNames[int(kind)];
}

const char *FaultOutputName(FaultOutput output)
{
    return outputNames[int(output)];
}

bool FaultKindTakesTime(FaultKind kind)
{
    return kind == FaultKind::Delay || kind == FaultKind::Stall;
}

bool FaultOutputHasConnection(FaultOutput output)
{
    return output != FaultOutput::Udp && output != FaultOutput::Serial;
}

// Mqtt is in this set and also has a connection, so it can be reset but not split; Udp can be
// neither.
bool FaultOutputCarriesMessages(FaultOutput output)
{
    return output == FaultOutput::Udp || output == FaultOutput::Mqtt;
}

QString ParseFaultRules(const QString &strKinds, QVector<FaultRule> &rules)
{
    if (strKinds.isEmpty())
        return QStringLiteral("empty (write KIND=RATE[:TIME], comma-separated, e.g. split=0.1,delay=0.2:300ms)");
    QVector<FaultRule> read;
    for (const QString &strItem : strKinds.split(QLatin1Char(','))) {
        // The split keeps empty parts, so a trailing comma, as in "split=0.1,", is refused here.
        if (strItem.isEmpty())
            return QStringLiteral("an empty item in '%1'").arg(strKinds);
        FaultRule rule;
        const QString reason = ParseRule(strItem, rule);
        if (!reason.isEmpty())
            return reason;
        for (const FaultRule &earlier : read) {
            if (earlier.kind == rule.kind)
                return QStringLiteral("%1 is given twice").arg(QLatin1String(FaultKindName(rule.kind)));
        }
        read.append(rule);
    }
    // The draws follow this order, so the order in which the list was typed makes no difference.
    // No two kinds are equal by now, so the sort has no ties to settle.
    std::sort(read.begin(), read.end(), [](const FaultRule &a, const FaultRule &b) { return a.kind < b.kind; });
    rules = read;
    return {};
}

QString ParseFaultOutputs(const QString &strList, FaultOutputs &outputs)
{
    if (strList.isEmpty())
        return QStringLiteral("empty (name one or more of %1)").arg(NameList(outputNames));
    FaultOutputs read;
    // A new FaultOutputs has every output on; without this the first name would be refused as
    // given twice.
    read.on.fill(false);
    for (const QString &strName : strList.split(QLatin1Char(','))) {
        const int output = Find(outputNames, strName);
        if (output < 0)
            return QStringLiteral("unknown output '%1' (outputs: %2)").arg(strName, NameList(outputNames));
        if (read.on[size_t(output)])
            return QStringLiteral("%1 is given twice").arg(strName);
        read.on[size_t(output)] = true;
    }
    outputs = read;
    return {};
}

QString FaultSettingsReason(const FaultSettings &settings)
{
    const bool split = std::any_of(settings.rules.begin(), settings.rules.end(),
                                   [](const FaultRule &rule) { return rule.kind == FaultKind::Split; });
    if (!split)
        return {};
    // One output that is a stream is enough: split on "tcp,udp" passes, on "udp,mqtt" it gets the
    // reason.
    for (int output = 0; output < FaultOutputCount; ++output) {
        if (settings.outputs.Has(FaultOutput(output)) && !FaultOutputCarriesMessages(FaultOutput(output)))
            return {};
    }
    return QStringLiteral("split cuts no message: udp and mqtt get each message whole (name another output, or "
                          "leave split out)");
}
