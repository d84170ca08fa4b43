/*
 * Picks the runner for a control line from its "lane K" prefix, and strips the prefix so that the
 * runner compiles the action alone. Route finds the prefix and has LaneNumber check K; both word
 * their errors through LineForm. The store flag, not the count of runners, decides whether a line
 * may leave its lane out, so a store of one lane still needs it named.
 */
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
    // Callers tell a line with nothing to do from a bad one by this text alone, so a stale reason
    // must not survive.
    strError.clear();
    const QString text = ActionText(strLine);
    // Blank, or a comment alone: nothing to do, on any lane.
    if (text.isEmpty())
        return nullptr;
    // Most lines name no lane, and are not split into words for it.
    const bool named = text.startsWith(LaneWord)
        && (text.size() == LaneWord.size() || text[LaneWord.size()] == QLatin1Char(' '));
    // The match is on the whole word: "lanes" or "lane1" counts as naming no lane.
    if (!named) {
        if (!store)
            return runners.first();
        strError = QStringLiteral("a store's line names its lane: %1").arg(LineForm());
        return nullptr;
    }
    const QStringList words = text.split(QLatin1Char(' '));
    if (words.size() < 2) {
        strError = QStringLiteral("'lane' takes a lane's number and an action: %1").arg(LineForm());
        return nullptr;
    }
    const int lane = LaneNumber(words[1], strError);
    if (lane < 1)
        return nullptr;
    if (words.size() < 3) {
        // A lane's number with a comment after it is a comment on that lane.
        if (!strLine.contains(QLatin1Char('#')))
            strError = QStringLiteral("'lane %1' names no action: %2").arg(words[1], LineForm());
        return nullptr;
    }
    // "lane 2 cash" becomes "cash" and goes to runners[1]; on the paths that return nullptr
    // strLine stays as it came.
    strLine = words.mid(2).join(QLatin1Char(' '));
    return runners[lane - 1];
}

QString ControlLanes::WithoutLane(const QString &strLine)
{
    // K is not checked here, as a static method knows no runners.
    const QStringList words = ActionText(strLine).split(QLatin1Char(' '));
    return words.size() > 2 && words.first() == LaneWord ? words.mid(2).join(QLatin1Char(' ')) : strLine;
}

QString ControlLanes::LineForm() const
{
    return store ? QStringLiteral("lane K ACTION, with K from 1 to %1").arg(runners.size())
                 : QStringLiteral("lane 1 ACTION, or the action alone");
}

int ControlLanes::LaneNumber(const QString &strNumber, QString &strError) const
{
    bool digits = !strNumber.isEmpty();
    // toInt alone would also take a sign, such as "+1".
    for (const QChar c : strNumber)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (!digits) {
        strError = QStringLiteral("'%1' is not a lane's number: %2").arg(strNumber, LineForm());
        return 0;
    }
    bool fits = false;
    const int lane = strNumber.toInt(&fits);
    // A number too big for int clears fits and is reported as a missing lane; "01" passes as lane
    // 1.
    if (fits && lane >= 1 && lane <= runners.size())
        return lane;
    if (!store)
        strError = QStringLiteral("no lane %1; a till alone is lane 1 (--lanes N runs a store)").arg(strNumber);
    else if (runners.size() == 1)
        strError = QStringLiteral("no lane %1; the store has lane 1 only").arg(strNumber);
    else
        strError = QStringLiteral("no lane %1; the store has lanes 1 to %2").arg(strNumber).arg(runners.size());
    return 0;
}

ScriptRunner *ControlLanes::Unrouted() const
{
    return store ? nullptr : runners.first();
}

void ControlLanes::Withdraw(const void *owner) const
{
    // One owner's lines may be queued on several lanes.
    for (ScriptRunner *runner : runners)
        runner->Withdraw(owner);
}
