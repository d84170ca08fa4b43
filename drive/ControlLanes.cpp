#include "drive/ControlLanes.h"

#include "drive/ScriptRunner.h"
#include "drive/TillScript.h"

namespace {

const QString LaneWord = QStringLiteral("lane");

} // namespace

ControlLanes::ControlLanes(ScriptRunner &till)
    : runners{&till}
    , store(false)
{
}

ControlLanes::ControlLanes(QVector<ScriptRunner *> lanes)
    : runners(std::move(lanes))
    , store(true)
{
}

ScriptRunner *ControlLanes::Route(QString &strLine, QString &strError) const
{
    strError.clear();
    const QString text = ActionText(strLine);
    const QStringList words = text.split(QLatin1Char(' '));
    const QString form = store ? QStringLiteral("lane K ACTION, with K from 1 to %1").arg(runners.size())
                               : QStringLiteral("lane 1 ACTION, or the action alone");
    if (words.first() != LaneWord) {
        if (!store)
            return runners.first();
        if (text.isEmpty())
            return nullptr;
        strError = QStringLiteral("a store's line names its lane: %1").arg(form);
        return nullptr;
    }
    if (words.size() < 2) {
        strError = QStringLiteral("'lane' takes a lane's number and an action: %1").arg(form);
        return nullptr;
    }
    const QString &number = words[1];
    bool digits = !number.isEmpty();
    for (const QChar c : number)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (!digits) {
        strError = QStringLiteral("'%1' is not a lane's number: %2").arg(number, form);
        return nullptr;
    }
    bool fits = false;
    const int lane = number.toInt(&fits);
    if (!fits || lane < 1 || lane > runners.size()) {
        if (!store)
            strError = QStringLiteral("no lane %1; a till alone is lane 1 (--lanes N runs a store)").arg(number);
        else if (runners.size() == 1)
            strError = QStringLiteral("no lane %1; the store has lane 1 only").arg(number);
        else
            strError = QStringLiteral("no lane %1; the store has lanes 1 to %2").arg(number).arg(runners.size());
        return nullptr;
    }
    if (words.size() < 3) {
        strError = QStringLiteral("'lane %1' names no action: %2").arg(number, form);
        return nullptr;
    }
    strLine = words.mid(2).join(QLatin1Char(' '));
    return runners[lane - 1];
}

ScriptRunner *ControlLanes::Unrouted() const
{
    return store ? nullptr : runners.first();
}

void ControlLanes::Withdraw(const void *owner) const
{
    for (ScriptRunner *runner : runners)
        runner->Withdraw(owner);
}
